// Logos of model services and model families, beside their names in the provider list, the
// provider picker and the model lists. Each logo is its own file in the build, fetched by the
// image that shows it, so only the logos on screen are ever loaded and the main bundle carries
// nothing but their addresses. Where no logo is known, two letters of the name stand in.
// The logos come from the MIT-licensed @lobehub/icons-static-svg package; the few services it
// lacks have a plain mark of our own in its form (assets/logos), drawn in one colour as its
// monochrome logos are.

import anthropic from '@lobehub/icons-static-svg/icons/anthropic.svg';
import azure from '@lobehub/icons-static-svg/icons/azure-color.svg';
import baichuan from '@lobehub/icons-static-svg/icons/baichuan-color.svg';
import baiducloud from '@lobehub/icons-static-svg/icons/baiducloud-color.svg';
import bailian from '@lobehub/icons-static-svg/icons/bailian-color.svg';
import cerebras from '@lobehub/icons-static-svg/icons/cerebras-color.svg';
import claude from '@lobehub/icons-static-svg/icons/claude-color.svg';
import codegeex from '@lobehub/icons-static-svg/icons/codegeex-color.svg';
import cohere from '@lobehub/icons-static-svg/icons/cohere-color.svg';
import copilot from '@lobehub/icons-static-svg/icons/copilot-color.svg';
import dbrx from '@lobehub/icons-static-svg/icons/dbrx-color.svg';
import deepseek from '@lobehub/icons-static-svg/icons/deepseek-color.svg';
import dolphin from '@lobehub/icons-static-svg/icons/dolphin.svg';
import doubao from '@lobehub/icons-static-svg/icons/doubao-color.svg';
import fireworks from '@lobehub/icons-static-svg/icons/fireworks-color.svg';
import flux from '@lobehub/icons-static-svg/icons/flux.svg';
import gemini from '@lobehub/icons-static-svg/icons/gemini-color.svg';
import gemma from '@lobehub/icons-static-svg/icons/gemma-color.svg';
import github from '@lobehub/icons-static-svg/icons/github.svg';
import google from '@lobehub/icons-static-svg/icons/google-color.svg';
import gpt from '@lobehub/icons-static-svg/icons/openai.svg';
import grok from '@lobehub/icons-static-svg/icons/grok.svg';
import groq from '@lobehub/icons-static-svg/icons/groq.svg';
import hailuo from '@lobehub/icons-static-svg/icons/hailuo-color.svg';
import huggingface from '@lobehub/icons-static-svg/icons/huggingface-color.svg';
import hunyuan from '@lobehub/icons-static-svg/icons/hunyuan-color.svg';
import hyperbolic from '@lobehub/icons-static-svg/icons/hyperbolic-color.svg';
import internlm from '@lobehub/icons-static-svg/icons/internlm-color.svg';
import jamba from '@lobehub/icons-static-svg/icons/ai21.svg';
import llama from '@lobehub/icons-static-svg/icons/meta-color.svg';
import lmstudio from '@lobehub/icons-static-svg/icons/lmstudio.svg';
import midjourney from '@lobehub/icons-static-svg/icons/midjourney.svg';
import mimo from '@lobehub/icons-static-svg/icons/xiaomimimo.svg';
import minimax from '@lobehub/icons-static-svg/icons/minimax-color.svg';
import mistral from '@lobehub/icons-static-svg/icons/mistral-color.svg';
import modelscope from '@lobehub/icons-static-svg/icons/modelscope-color.svg';
import moonshot from '@lobehub/icons-static-svg/icons/moonshot.svg';
import nvidia from '@lobehub/icons-static-svg/icons/nvidia-color.svg';
import ollama from '@lobehub/icons-static-svg/icons/ollama.svg';
import openrouter from '@lobehub/icons-static-svg/icons/openrouter-color.svg';
import perplexity from '@lobehub/icons-static-svg/icons/perplexity-color.svg';
import qwen from '@lobehub/icons-static-svg/icons/qwen-color.svg';
import rwkv from '@lobehub/icons-static-svg/icons/rwkv-color.svg';
import siliconflow from '@lobehub/icons-static-svg/icons/siliconcloud-color.svg';
import spark from '@lobehub/icons-static-svg/icons/spark-color.svg';
import stability from '@lobehub/icons-static-svg/icons/stability-color.svg';
import statecloud from '@lobehub/icons-static-svg/icons/statecloud-color.svg';
import stepfun from '@lobehub/icons-static-svg/icons/stepfun-color.svg';
import tencentcloud from '@lobehub/icons-static-svg/icons/tencentcloud-color.svg';
import together from '@lobehub/icons-static-svg/icons/together-color.svg';
import upstage from '@lobehub/icons-static-svg/icons/upstage-color.svg';
import volcengine from '@lobehub/icons-static-svg/icons/volcengine-color.svg';
import voyage from '@lobehub/icons-static-svg/icons/voyage-color.svg';
import wenxin from '@lobehub/icons-static-svg/icons/wenxin-color.svg';
import yi from '@lobehub/icons-static-svg/icons/yi-color.svg';
import zenmux from '@lobehub/icons-static-svg/icons/zenmux.svg';
import zhipu from '@lobehub/icons-static-svg/icons/zhipu-color.svg';
import gpustack from '../assets/logos/gpustack.svg';
import mira from '../assets/logos/mira.svg';
import ovms from '../assets/logos/ovms.svg';

const LOGOS = {
  anthropic, azure, baichuan, baiducloud, bailian, cerebras, claude, codegeex, cohere, copilot,
  dbrx, deepseek, dolphin, doubao, fireworks, flux, gemini, gemma, github, google, gpt, gpustack, grok,
  groq, hailuo, huggingface, hunyuan, hyperbolic, internlm, jamba, llama, lmstudio, midjourney, mimo,
  minimax, mira, mistral, modelscope, moonshot, nvidia, ollama, openrouter, ovms, perplexity, qwen, rwkv,
  siliconflow, spark, stability, statecloud, stepfun, tencentcloud, together, upstage, volcengine,
  voyage, wenxin, yi, zenmux, zhipu,
} as const;

export type LogoKey = keyof typeof LOGOS;

/** The address of a logo's file. */
export const logoSrc = (key: LogoKey): string => LOGOS[key];

export const LOGO_KEYS = Object.keys(LOGOS) as LogoKey[];

// The service behind each provider type. A type that is absent (a server of the user's own, or
// a service with no logo here) shows the letter badge.
const PROVIDER_LOGOS: Record<string, LogoKey> = {
  openai: 'gpt', anthropic: 'anthropic', gemini: 'gemini', openrouter: 'openrouter', ollama: 'ollama',
  azure: 'azure', minimax: 'minimax', minimax_cn: 'minimax', cohere: 'cohere', deepseek: 'deepseek',
  groq: 'groq', hyperbolic: 'hyperbolic', mistral: 'mistral', moonshot: 'moonshot', perplexity: 'perplexity',
  together: 'together', xai: 'grok', github_models: 'github', fireworks: 'fireworks', nvidia: 'nvidia',
  huggingface: 'huggingface', cerebras: 'cerebras', lmstudio: 'lmstudio', zhipu: 'zhipu', yi: 'yi',
  baichuan: 'baichuan', dashscope: 'bailian', stepfun: 'stepfun', doubao: 'doubao', hunyuan: 'hunyuan',
  tencent_cloud_ti: 'tencentcloud', baidu_cloud: 'baiducloud', siliconflow: 'siliconflow',
  modelscope: 'modelscope', xirang: 'statecloud', mimo: 'mimo', gpustack: 'gpustack', mira: 'mira', ovms: 'ovms',
};

export const providerLogo = (providerType: string): LogoKey | null =>
  Object.hasOwn(PROVIDER_LOGOS, providerType) ? PROVIDER_LOGOS[providerType] : null;

// A model's family by its id, which the same model keeps across services ("qwen3-32b" on a
// local server, "Qwen/Qwen3-32B" on a hosted one). First match wins, so the narrower names
// come before the wider ones they contain.
const FAMILY_RULES: [RegExp, LogoKey][] = [
  [/claude/, 'claude'],
  [/codegeex/, 'codegeex'],
  [/gemma/, 'gemma'],
  [/gemini/, 'gemini'],
  [/(^|[/:])(gpt|chatgpt|o[1-9](-|$)|dall-e|text-embedding|whisper|tts-)/, 'gpt'],
  [/llama/, 'llama'],
  [/qwen|qwq/, 'qwen'],
  [/grok/, 'grok'],
  [/deepseek/, 'deepseek'],
  [/mistral|mixtral|codestral|pixtral|ministral|magistral|devstral/, 'mistral'],
  [/(^|[/:])(command|c4ai|aya)/, 'cohere'],
  [/glm/, 'zhipu'],
  [/(^|[/:])yi-/, 'yi'],
  [/moonshot|kimi/, 'moonshot'],
  [/doubao/, 'doubao'],
  [/hunyuan/, 'hunyuan'],
  [/ernie/, 'wenxin'],
  [/internlm|internvl/, 'internlm'],
  [/rwkv/, 'rwkv'],
  [/dbrx/, 'dbrx'],
  [/jamba/, 'jamba'],
  [/flux/, 'flux'],
  [/stable-diffusion|sdxl|(^|[/:])sd3/, 'stability'],
  [/midjourney/, 'midjourney'],
  [/dolphin/, 'dolphin'],
  [/spark/, 'spark'],
  [/hailuo/, 'hailuo'],
  [/minimax|abab/, 'minimax'],
  [/voyage/, 'voyage'],
  [/solar/, 'upstage'],
  [/baichuan/, 'baichuan'],
  [/mimo/, 'mimo'],
  [/(^|[/:])step-/, 'stepfun'],
  [/nemotron/, 'nvidia'],
];

export function modelFamilyLogo(modelId: string): LogoKey | null {
  const id = modelId.toLowerCase();
  for (const [pattern, key] of FAMILY_RULES) if (pattern.test(id)) return key;
  return null;
}

/** A model's logo: its family's, else its service's, else none (the badge). */
export const modelLogo = (modelId: string, providerType: string | undefined): LogoKey | null =>
  modelFamilyLogo(modelId) ?? (providerType ? providerLogo(providerType) : null);
