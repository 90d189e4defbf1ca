// One measured run of a bench script in a child process of its own, against the program at
// `path`: the figures are the child's line "RESULT {json}".
import { spawn } from 'node:child_process';

/** Runs `script --one ...args` with QUILLMERE_PROGRAM=`path`; resolves to the figures it printed. */
export function runChild(script, args, path) {
  return new Promise((resolve, reject) => {
    const run = spawn(process.execPath, [script, '--one', ...args], {
      env: { ...process.env, QUILLMERE_PROGRAM: path }, stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    run.stdout.on('data', (d) => (out += d));
    run.on('exit', (code) => {
      const line = out.split('\n').find((l) => l.startsWith('RESULT '));
      // A run that gave its figures stands even when the harness then failed on what the page
      // reported (an earlier release's page may report errors this one does not).
      if (line) {
        if (code !== 0) process.stderr.write(`(the run of ${path} ended with ${code} after its figures)\n`);
        resolve(JSON.parse(line.slice(7)));
      } else reject(new Error(`the run of ${path} ended with ${code}:\n${out}`));
    });
  });
}
