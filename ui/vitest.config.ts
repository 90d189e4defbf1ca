import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

// Unit tests of the interface, with the page's own Vite set-up (its plugins and defines); the
// render pipeline's chunks load as they do in the page. Most of the time of a run went to
// setting up jsdom and a fresh worker for each file, so the files run in three groups:
//
//   logic        page logic that touches no document and no Svelte runes: plain Node, and the
//                files share their workers (none of them mocks a module or a global).
//   page-shared  files that need a document but replace nothing: one jsdom per worker, shared.
//   page         everything else, as before: jsdom and a fresh worker per file. Files that mock
//                modules (vi.mock), stub globals or fake timers need it, and so does a new file
//                until it is known to do without (a file can also name its own environment in
//                a `@vitest-environment` comment).
//   components   files that mount a component (named *.svelte.test.ts, so that they may use
//                runes): jsdom, with Svelte's browser build, as mount has no server build.
//
// Svelte runes compile for the server in a Node environment, so a file that reaches a
// .svelte.ts module stays in jsdom, where they compile as in the page.
const LOGIC = [
  'src/api/layering.test.ts', 'src/api/providerTypes.test.ts',
  'src/components/cards/permissionView.test.ts', 'src/components/cards/toolView.test.ts',
  'src/events/router.test.ts',
  'src/lib/avatarPicture.test.ts', 'src/lib/bidi.test.ts', 'src/lib/fileView.test.ts',
  'src/lib/logos.test.ts', 'src/lib/paths.test.ts', 'src/lib/snippet.test.ts',
  'src/lib/snippetText.test.ts', 'src/lib/thinking.test.ts', 'src/lib/undrawn.test.ts',
  'src/render/openui/dateAxis.test.ts', 'src/render/openui/parse.test.ts',
  'src/state/attachments.test.ts', 'src/state/cards.test.ts', 'src/state/chatSettingsForm.test.ts',
  'src/state/elicitation.test.ts', 'src/state/fetchProgress.test.ts',
  'src/state/keptNotes.test.ts', 'src/state/liveTurn.test.ts', 'src/state/mentions.test.ts',
  'src/state/replay.test.ts', 'src/state/reviewNotices.test.ts', 'src/state/sources.test.ts',
  'src/state/turnArgs.test.ts', 'src/state/turnReconcile.test.ts',
  'src/views/settings/mcpForm.test.ts', 'src/views/settings/modelList.test.ts',
  'src/views/settings/modelPlan.test.ts', 'src/views/settings/promptLibrary.test.ts',
  'src/views/settings/syncPhase.test.ts',
];
const COMPONENTS = 'src/**/*.svelte.test.ts';
const PAGE_SHARED = [
  'src/api/attachments.test.ts', 'src/api/providers.test.ts', 'src/lib/confirm.test.ts', 'src/render/figureSvg.test.ts', 'src/render/math.test.ts',
  'src/state/composer.test.ts', 'src/views/settings/forms.test.ts',
  'src/views/settings/translation.test.ts',
];

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      // Vitest's own default leaves a core free for its main process, which on two cores is
      // one worker; the main process does little once the files are transformed.
      maxWorkers: '100%',
      projects: [
        { extends: true, test: { name: 'logic', environment: 'node', include: LOGIC, isolate: false } },
        {
          extends: true,
          resolve: { conditions: ['browser'] },
          test: { name: 'components', environment: 'jsdom', include: [COMPONENTS], testTimeout: 30_000 },
        },
        { extends: true, test: { name: 'page-shared', environment: 'jsdom', include: PAGE_SHARED, isolate: false } },
        {
          extends: true,
          test: {
            name: 'page',
            environment: 'jsdom',
            include: ['src/**/*.test.ts'],
            exclude: [...LOGIC, ...PAGE_SHARED, COMPONENTS],
            // The limit only catches a test that hangs. The render files draw long answers in
            // full, some tests for seconds; with a worker on each core, or on a busy machine,
            // one took more than Vitest's default of 5 s, as the longest of them already say.
            testTimeout: 30_000,
          },
        },
      ],
    },
  }),
);
