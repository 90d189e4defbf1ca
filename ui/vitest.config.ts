import { defineConfig } from 'vitest/config';

// Unit tests of the interface run in jsdom; the render pipeline's chunks load as they do in the page.
export default defineConfig({
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
  },
});
