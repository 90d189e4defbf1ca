// What a model service's refusal means, told in words: the back end's texts name the transport
// ("error sending request for url …"), the status or the decoding step. The same reading serves
// the model list of a provider form and a chat turn that failed; only the words for what was
// asked differ. The back end's own text is kept as the detail, for whoever wants the particulars.
//
// A cause is read only from the very front of the text, where the back end writes it from what
// it knows itself: the kind of the failure ("HttpError: " for a transfer libcurl gave up on,
// "JsonError: " for an answer its decoder could not read), then the transport's own words, or a
// response's real status ("[HTTP 401] …" for a model list, "Provider answered 401: …" for a
// turn). Further on a text may quote what a service or a stream sent: a malformed frame's error
// quotes the frame, a provider's error inside a stream that began well comes as "Provider
// reported: " and its words. Anyone who writes to the stream chooses those, so they choose no
// sentence at all, wherever they stand.

export interface ServiceFailure {
  /** What went wrong, as the user would say it. */
  what: string;
  /** Which field or thing to look at. */
  check: string;
  /** The back end's own text. */
  detail: string;
}

/** What was asked of the service: its list of models, or an answer in a chat. */
export type Asked = 'models' | 'answer';

type Kind = 'unreachable' | 'key' | 'missing' | 'limit' | 'status' | 'decoding' | 'builder' | 'empty' | 'cut' | 'other';

// The front of a text, past the wrapper the provider library puts on its failures.
const front = (detail: string) => detail.replace(/^ProviderError: /, '');

const STATUS: Record<Asked, RegExp> = {
  models: /^(?:\[HTTP (\d{3})\]|Provider answered (\d{3})\b)/,
  answer: /^Provider answered (\d{3})\b/,
};

// The causes other than a status, by the words the back end writes first for each. A model
// list's texts are the HTTP client's alone; a turn's begin with the provider library's kind.
const FRONTS: [RegExp, Kind][] = [
  [/^(?:HttpError: )?error sending request for url \(/, 'unreachable'],
  [/^(?:JsonError: |error decoding response body\b)/, 'decoding'],
  [/^builder error\b/, 'builder'],
  [/^Model returned empty response$/, 'empty'],
  [/^IncompleteStream: /, 'cut'],
];

function kindOf(detail: string, asked: Asked): { kind: Kind; code: number | null } {
  const text = front(detail);
  if (/^Provider reported: /.test(text)) return { kind: 'other', code: null };
  const status = STATUS[asked].exec(text);
  const code = status ? Number(status[1] ?? status[2]) : null;
  if (code === 401 || code === 403) return { kind: 'key', code };
  if (code === 404) return { kind: 'missing', code };
  if (code === 429) return { kind: 'limit', code };
  if (code !== null) return { kind: 'status', code };
  const found = FRONTS.find(([at]) => at.test(detail));
  return { kind: found ? found[1] : 'other', code };
}

const WORDS: Record<Asked, Record<Kind, (code: number | null) => [string, string]>> = {
  models: {
    unreachable: () => ['The address cannot be reached.', 'Check the base URL and that the service is running.'],
    key: (c) => [`The service refused the key (HTTP ${c}).`, 'Check the API key.'],
    missing: () => ['The service has no model list at this address (HTTP 404).',
      'Check the base URL: many services expect a path such as /v1.'],
    limit: () => ['The service’s limit was reached (HTTP 429).', 'Wait a moment and try again, or check your plan with the service.'],
    status: (c) => [`The service refused the request (HTTP ${c}).`, 'Check the base URL and the API key.'],
    decoding: () => ['The answer was not a model list.', 'Check that the base URL points at the service’s API.'],
    builder: () => ['The request could not be made from these fields.',
      'Check that the base URL is a whole address and that the key holds no blanks or line breaks.'],
    empty: () => ['The model list could not be fetched.', 'Check the base URL and the API key.'],
    cut: () => ['The model list could not be fetched.', 'Check the base URL and the API key.'],
    other: () => ['The model list could not be fetched.', 'Check the base URL and the API key.'],
  },
  answer: {
    unreachable: () => ['The model service could not be reached.', 'Check that the service is running and its base URL in Settings.'],
    key: (c) => [`The model service refused the key (HTTP ${c}).`, 'Check the API key in Settings.'],
    missing: () => ['The model service does not know this model (HTTP 404).', 'Check the model’s name, or choose another model.'],
    limit: () => ['The model service’s limit was reached (HTTP 429).', 'Wait a moment and try again, or check your plan with the service.'],
    status: (c) => [`The model service could not answer (HTTP ${c}).`, 'Try again in a moment.'],
    decoding: () => ['The model service’s answer could not be read.', 'Check that the base URL points at the service’s API.'],
    builder: () => ['The request could not be made from the service’s settings.', 'Check its base URL and API key in Settings.'],
    empty: () => ['The model returned an empty answer.', 'Try again, or choose another model.'],
    cut: () => ['The answer was cut off before its end.', 'Try again.'],
    other: () => ['The model did not answer.', 'Try again.'],
  },
};

/** Reads the back end's refusal `detail` of what was `asked`. */
export function serviceFailure(detail: string, asked: Asked): ServiceFailure {
  const { kind, code } = kindOf(detail, asked);
  const [what, check] = WORDS[asked][kind](code);
  return { what, check, detail };
}

/**
 * A notice a saved reply ended with, in words when it is a refusal of the service; null for a
 * notice that is words already (the output limit's note, a provider's own sentence).
 */
export function noticeFailure(notice: string): ServiceFailure | null {
  const { kind } = kindOf(notice, 'answer');
  return kind === 'other' ? null : serviceFailure(notice, 'answer');
}
