// The provider types the back end routes, with what the set-up form needs to ask for each.

export type ProviderGroup = 'own' | 'local' | 'cloud';

export interface ProviderType {
  type: string;
  label: string;
  group: ProviderGroup;
  /** What the back end uses when no base URL is typed; empty when it has none. */
  defaultBaseUrl: string;
  /** Shown as the base URL's placeholder: the default, or a made-up address of the right form. */
  exampleBaseUrl: string;
  needsKey: boolean;
  needsBaseUrl: boolean;
  /** The API styles the user may pick from; one entry when it is fixed, none when the style is the service's own. */
  apiStyles: string[];
}

export const PROVIDER_GROUPS: { group: ProviderGroup; label: string }[] = [
  { group: 'own', label: 'Your own server' },
  { group: 'local', label: 'On this computer' },
  { group: 'cloud', label: 'Model services' },
];

type Options = Partial<Pick<ProviderType, 'needsKey' | 'needsBaseUrl' | 'apiStyles' | 'exampleBaseUrl'>>;

const t = (type: string, label: string, group: ProviderGroup, defaultBaseUrl: string, o: Options = {}): ProviderType => ({
  type,
  label,
  group,
  defaultBaseUrl,
  exampleBaseUrl: o.exampleBaseUrl ?? defaultBaseUrl,
  needsKey: o.needsKey ?? true,
  needsBaseUrl: o.needsBaseUrl ?? false,
  apiStyles: o.apiStyles ?? [],
});

// A service that speaks chat completions and nothing else.
const chat = (type: string, label: string, defaultBaseUrl: string, o: Options = {}) =>
  t(type, label, 'cloud', defaultBaseUrl, { apiStyles: ['chat_completions'], ...o });
// A server on this computer, which takes no key.
const local = (type: string, label: string, defaultBaseUrl: string) =>
  t(type, label, 'local', defaultBaseUrl, { needsKey: false, apiStyles: ['chat_completions'] });

export const PROVIDER_TYPES: ProviderType[] = [
  t('custom_openai', 'OpenAI-compatible server', 'own', '', {
    needsBaseUrl: true,
    needsKey: false,
    apiStyles: ['chat_completions', 'responses'],
    exampleBaseUrl: 'http://127.0.0.1:8080/v1',
  }),
  t('custom_anthropic', 'Anthropic-compatible server', 'own', '', {
    needsBaseUrl: true,
    needsKey: false,
    exampleBaseUrl: 'http://127.0.0.1:8080/v1',
  }),
  t('ollama', 'Ollama (local)', 'local', 'http://127.0.0.1:11434', { needsKey: false }),
  local('lmstudio', 'LM Studio (local)', 'http://localhost:1234/v1'),
  local('gpustack', 'GPUStack (local)', 'http://localhost:80/v1'),
  local('ovms', 'OVMS (local)', 'http://localhost:8000/v1'),
  t('openai', 'OpenAI', 'cloud', 'https://api.openai.com/v1', { apiStyles: ['responses'] }),
  t('anthropic', 'Anthropic', 'cloud', 'https://api.anthropic.com/v1'),
  t('gemini', 'Google Gemini', 'cloud', 'https://generativelanguage.googleapis.com'),
  t('openrouter', 'OpenRouter', 'cloud', 'https://openrouter.ai/api/v1'),
  t('azure', 'Azure OpenAI', 'cloud', '', {
    needsBaseUrl: true,
    exampleBaseUrl: 'https://your-resource.openai.azure.com',
  }),
  t('xai', 'xAI', 'cloud', 'https://api.x.ai'),
  t('mistral', 'Mistral', 'cloud', 'https://api.mistral.ai'),
  t('cohere', 'Cohere', 'cloud', 'https://api.cohere.ai'),
  t('deepseek', 'DeepSeek', 'cloud', 'https://api.deepseek.com'),
  t('groq', 'Groq', 'cloud', 'https://api.groq.com/openai/v1'),
  t('together', 'Together AI', 'cloud', 'https://api.together.xyz'),
  t('perplexity', 'Perplexity', 'cloud', 'https://api.perplexity.ai'),
  t('hyperbolic', 'Hyperbolic', 'cloud', 'https://api.hyperbolic.xyz'),
  t('mira', 'Mira', 'cloud', 'https://api.mira.network'),
  t('moonshot', 'Moonshot', 'cloud', 'https://api.moonshot.cn/v1'),
  chat('galadriel', 'Galadriel', 'https://api.galadriel.com/v1'),
  chat('minimax', 'MiniMax', 'https://api.minimax.io/v1'),
  chat('minimax_cn', 'MiniMax CN', 'https://api.minimaxi.com/v1'),
  chat('github_models', 'GitHub Models', 'https://models.inference.ai.azure.com'),
  chat('fireworks', 'Fireworks AI', 'https://api.fireworks.ai/inference/v1'),
  chat('cerebras', 'Cerebras', 'https://api.cerebras.ai/v1'),
  chat('nvidia', 'NVIDIA NIM', 'https://integrate.api.nvidia.com/v1'),
  chat('huggingface', 'Hugging Face', 'https://router.huggingface.co/v1'),
  chat('dashscope', 'Alibaba Qwen', 'https://dashscope.aliyuncs.com/compatible-mode/v1'),
  chat('siliconflow', 'SiliconFlow', 'https://api.siliconflow.cn/v1'),
  chat('zhipu', 'Zhipu AI', 'https://open.bigmodel.cn/api/paas/v4'),
  chat('yi', 'Yi (01.AI)', 'https://api.lingyiwanwu.com/v1'),
  chat('baichuan', 'Baichuan', 'https://api.baichuan-ai.com/v1'),
  chat('stepfun', 'StepFun', 'https://api.stepfun.com/v1'),
  chat('doubao', 'Doubao (Volcano Engine)', 'https://ark.cn-beijing.volces.com/api/v3'),
  chat('hunyuan', 'Tencent Hunyuan', 'https://api.hunyuan.cloud.tencent.com/v1'),
  chat('tencent_cloud_ti', 'Tencent Cloud TI', 'https://api.lkeap.cloud.tencent.com/v1'),
  chat('baidu_cloud', 'Baidu Qianfan', 'https://qianfan.baidubce.com/v2'),
  chat('modelscope', 'ModelScope', 'https://api-inference.modelscope.cn/v1'),
  chat('xirang', 'China Telecom Xirang', 'https://wishub-x1.ctyun.cn/v1'),
  chat('mimo', 'Xiaomi MiMo', 'https://api.xiaomimimo.com/v1'),
];

export const providerType = (type: string): ProviderType | undefined =>
  PROVIDER_TYPES.find((p) => p.type === type);

/** A type the back end no longer routes (a row from an older version), shown as itself. */
export const unknownProviderType = (type: string): ProviderType => ({
  type, label: type, group: 'own', defaultBaseUrl: '', exampleBaseUrl: '', needsKey: false, needsBaseUrl: false, apiStyles: [],
});

/** The types of one group of the picker, in the order shown. */
export const providerTypesIn = (group: ProviderGroup): ProviderType[] => PROVIDER_TYPES.filter((p) => p.group === group);

/**
 * The base URL a model-list fetch goes to: the typed one, or the type's default. The generic
 * list command has no default of its own, so a blank field would send it no address at all.
 */
export const listBaseUrl = (info: ProviderType, typed: string | null): string | null => typed ?? (info.defaultBaseUrl || null);
