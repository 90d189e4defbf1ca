export interface ProviderRouteRow {
  type: string;
  defaultBaseUrl: string | null;
  displayName: string | null;
  apiStyle: string | null;
  key: 'required' | 'optional' | 'none';
}

export const routeTablePath: string;
export function readProviderRoutes(text?: string): ProviderRouteRow[];
