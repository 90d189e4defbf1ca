// The provider types the back end routes, with what the set-up form needs to ask for each.

export interface ProviderType {
  type: string;
  label: string;
  /** Shown as the base URL's placeholder; the back end uses it when none is typed. */
  defaultBaseUrl: string;
  needsKey: boolean;
  needsBaseUrl: boolean;
  /** The API styles the user may pick from; one entry when it is fixed. */
  apiStyles: string[];
}

const t = (
  type: string,
  label: string,
  defaultBaseUrl: string,
  o: Partial<Pick<ProviderType, 'needsKey' | 'needsBaseUrl' | 'apiStyles'>> = {},
): ProviderType => ({
  type,
  label,
  defaultBaseUrl,
  needsKey: o.needsKey ?? true,
  needsBaseUrl: o.needsBaseUrl ?? false,
  apiStyles: o.apiStyles ?? [],
});

export const PROVIDER_TYPES: ProviderType[] = [
  t('custom_openai', 'OpenAI-compatible server', '', {
    needsBaseUrl: true,
    needsKey: false,
    apiStyles: ['chat_completions', 'responses'],
  }),
  t('openai', 'OpenAI', 'https://api.openai.com/v1', { apiStyles: ['responses'] }),
  t('anthropic', 'Anthropic', 'https://api.anthropic.com'),
  t('custom_anthropic', 'Anthropic-compatible server', '', { needsBaseUrl: true, needsKey: false }),
  t('gemini', 'Google Gemini', 'https://generativelanguage.googleapis.com'),
  t('openrouter', 'OpenRouter', 'https://openrouter.ai/api/v1'),
  t('ollama', 'Ollama (local)', 'http://127.0.0.1:11434', { needsKey: false }),
  t('lmstudio', 'LM Studio (local)', 'http://127.0.0.1:1234/v1', { needsKey: false }),
  t('gpustack', 'GPUStack (local)', 'http://127.0.0.1:80/v1', { needsKey: false }),
  t('ovms', 'OVMS (local)', 'http://127.0.0.1:8000/v1', { needsKey: false }),
  t('azure', 'Azure OpenAI', '', { needsBaseUrl: true }),
  t('deepseek', 'DeepSeek', 'https://api.deepseek.com'),
  t('groq', 'Groq', 'https://api.groq.com/openai/v1'),
  t('mistral', 'Mistral', 'https://api.mistral.ai'),
  t('xai', 'xAI', 'https://api.x.ai'),
  t('together', 'Together AI', 'https://api.together.xyz'),
  t('perplexity', 'Perplexity', 'https://api.perplexity.ai'),
  t('fireworks', 'Fireworks AI', 'https://api.fireworks.ai/inference/v1'),
  t('cerebras', 'Cerebras', 'https://api.cerebras.ai/v1'),
  t('nvidia', 'NVIDIA NIM', 'https://integrate.api.nvidia.com/v1'),
  t('huggingface', 'Hugging Face', 'https://api-inference.huggingface.co/v1'),
  t('cohere', 'Cohere', 'https://api.cohere.com'),
  t('moonshot', 'Moonshot', 'https://api.moonshot.cn/v1'),
  t('dashscope', 'Alibaba Qwen', 'https://dashscope.aliyuncs.com/compatible-mode/v1'),
  t('siliconflow', 'SiliconFlow', 'https://api.siliconflow.cn/v1'),
  t('zhipu', 'Zhipu AI', 'https://open.bigmodel.cn/api/paas/v4'),
];

export const providerType = (type: string): ProviderType | undefined =>
  PROVIDER_TYPES.find((p) => p.type === type);
