import { invoke } from '../bridge/bridge';

/** The settings key under which the back end keeps its own log level. */
export const BACKEND_LOG_LEVEL = 'log_level_rust';
export const LOG_MAX_TOTAL_MB = 'log_max_total_mb';

export interface LogStorageInfo {
  total_bytes: number;
  file_count: number;
}
export const setLogLevel = (level: string) => invoke<null>('set_log_level', { level });
export const setLogMaxTotalMb = (maxTotalMb: number) => invoke<LogStorageInfo>('set_log_max_total_mb', { maxTotalMb });
export const getLogStorageInfo = () => invoke<LogStorageInfo>('get_log_storage_info');
export const getTodayLogPaths = () => invoke<string[]>('get_today_log_paths');
export const openLogsDirectory = () => invoke<null>('open_logs_directory');
