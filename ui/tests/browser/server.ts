// A tiny static server for the built front end, shaped like the desktop
// shell's own asset serving: the same lookup (a path, then with ".html",
// then with "/index.html", else the entry document) and, on every HTML
// answer, the window's content security policy with the script module's
// hash added to script-src. The browser tests therefore run the page under
// the very policy it meets in the launcher, on 127.0.0.1 only.

import { createHash } from 'node:crypto';
import { readFile, readdir, stat } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { extname, join, relative, sep } from 'node:path';

/** The content security policy of the window's pages, one directive per
 * entry, without the build's script hash. */
export const POLICY: Readonly<Record<string, string>> = {
  'base-uri': "'none'",
  'connect-src': 'ipc: http://ipc.localhost',
  'default-src': "'self'",
  'font-src': "'self'",
  'form-action': "'none'",
  'frame-src': "'none'",
  'img-src': "'self' data: media: http://media.localhost",
  'media-src': "'self' media: http://media.localhost",
  'object-src': "'none'",
  'script-src': "'self'",
  'style-src': "'self' 'unsafe-inline'",
};

const TYPES: Readonly<Record<string, string>> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
  '.avif': 'image/avif',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
};

export interface DistServer {
  url: string;
  /** Every path the page asked for, in order. */
  requests: string[];
  /** The files of the build, as paths beginning with "/". */
  files: string[];
  policy: string;
  close(): Promise<void>;
}

async function listFiles(root: string, dir = root): Promise<string[]> {
  const out: string[] = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await listFiles(root, full)));
    else out.push('/' + relative(root, full).split(sep).join('/'));
  }
  return out.sort();
}

/** "'sha256-…'" of the script module that the entry document names. */
export async function scriptHash(dist: string): Promise<string> {
  const html = await readFile(join(dist, 'index.html'), 'utf8');
  const src = /<script type="module" crossorigin src="([^"]+)"/.exec(html)?.[1];
  if (!src) throw new Error('index.html names no script module');
  const digest = createHash('sha256').update(await readFile(join(dist, src))).digest('base64');
  return `'sha256-${digest}'`;
}

export function policyText(hash: string): string {
  return Object.entries(POLICY)
    .map(([k, v]) => `${k} ${k === 'script-src' ? `${v} ${hash}` : v}`)
    .join('; ');
}

export async function serveDist(dist: string): Promise<DistServer> {
  const st = await stat(join(dist, 'index.html')).catch(() => null);
  if (!st) throw new Error(`no built front end at ${dist}: run "npm run build" in ui/ first`);
  const files = await listFiles(dist);
  const policy = policyText(await scriptHash(dist));
  const requests: string[] = [];

  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname).replace(/\/+$/, '');
    requests.push(path || '/');
    const candidates = [path, `${path}.html`, `${path}/index.html`, '/index.html'];
    const hit = candidates.find((p) => files.includes(p)) ?? '/index.html';
    readFile(join(dist, hit)).then(
      (body) => {
        const type = TYPES[extname(hit)] ?? 'application/octet-stream';
        const headers: Record<string, string> = { 'Content-Type': type, 'Cache-Control': 'no-store' };
        if (hit.endsWith('.html')) headers['Content-Security-Policy'] = policy;
        res.writeHead(200, headers);
        res.end(body);
      },
      () => {
        res.writeHead(500);
        res.end();
      },
    );
  });

  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    files,
    policy,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
