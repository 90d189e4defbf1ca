import { describe, expect, test } from 'vitest';
import { foldProgress, progressText, type MessageProgress } from './fetchProgress';

const empty: MessageProgress = { search: null, fetch: null };
const run = (steps: [string, Record<string, unknown>][]) => steps.reduce((s, [e, p]) => foldProgress(s, e, p), empty);

describe('search and fetch progress', () => {
  test.each([
    ['a search decided, run and found', [
      ['search-decision-started', {}],
      ['search-decision-complete', { decision: { search_needed: true, search_query: 'tide times' } }],
      ['search-completed', { search_result_id: 'r1', query: 'tide times', provider: 'x', total_results: 4 }],
    ], ['Searched the web for "tide times": 4 results']],
    ['a search that failed', [
      ['search-decision-started', {}],
      ['search-decision-complete', { decision: { search_needed: true, search_query: 'q' } }],
      ['search-completed', { search_result_id: null, error: 'no network' }],
    ], ['Web search failed: no network']],
    ['no search needed', [
      ['search-decision-started', {}],
      ['search-decision-complete', { decision: { search_needed: false, search_query: null } }],
    ], []],
    ['still deciding', [['search-decision-started', {}]], ['Deciding whether to search the web…']],
    ['pages being fetched', [
      ['attachment-processing-started', { total: 3 }],
      ['attachment-update', { attachment_id: 'a' }],
    ], ['Fetching pages… 1 of 3']],
    ['pages fetched, one of them failing', [
      ['attachment-processing-started', { total: 2 }],
      ['attachment-update', { attachment_id: 'a' }],
      ['attachment-processing-complete', { fetch_result_ids: ['a'] }],
      ['attachment-update', { attachment_id: 'late' }],
    ], ['Fetched 1 of 2 pages']],
  ] as [string, [string, Record<string, unknown>][], string[]][])('%s', (_name, steps, lines) => {
    expect(progressText(run(steps))).toEqual(lines);
  });

  test.each([
    ['search-decision-complete', { decision: 'yes' }],
    ['search-decision-complete', { decision: { search_needed: 'true' } }],
    ['attachment-processing-started', { total: -1 }],
    ['attachment-processing-started', { total: '3' }],
    ['attachment-update', { attachment_id: 'a' }],
    ['attachment-processing-complete', { fetch_result_ids: ['a'] }],
    ['some-other-event', { total: 3 }],
  ])('%s with %j changes nothing', (event, payload) => {
    expect(foldProgress(empty, event, payload)).toBe(empty);
  });

  test('counts stay within the total whatever the back end says', () => {
    const s = run([
      ['attachment-processing-started', { total: 1 }],
      ['attachment-update', { attachment_id: 'a' }],
      ['attachment-update', { attachment_id: 'b' }],
      ['attachment-processing-complete', { fetch_result_ids: ['a', 'b', 7] }],
    ]);
    expect(s.fetch).toEqual({ total: 1, done: 1, complete: true });
  });
});
