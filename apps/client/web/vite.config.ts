import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { loadEnv, type Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { resolveBuildSettings, type BuildSettings } from './config/buildSettings.ts';
import { contentSecurityPolicy } from './config/csp.ts';

const CSP_PLACEHOLDER = '%KELVORAN_CSP%';

/**
 * Fills the content security policy into index.html's meta tag. The dev server drops the tag:
 * its hot-reload preamble is an inline script, which the policy forbids.
 */
function contentSecurityPolicyMeta(settings: BuildSettings): Plugin {
  let serving = false;
  return {
    name: 'kelvoran-csp',
    configResolved(config) {
      serving = config.command === 'serve';
    },
    transformIndexHtml(html) {
      if (serving) return html.replace(/^.*%KELVORAN_CSP%.*\n/m, '');
      if (!html.includes(CSP_PLACEHOLDER)) throw new Error('index.html lacks the policy tag');
      return html.replace(CSP_PLACEHOLDER, contentSecurityPolicy(settings));
    },
  };
}

/**
 * For the desktop host pointed at the dev server: serves Qt's qwebchannel.js, whose path is
 * given in KELVORAN_QWEBCHANNEL_JS, at the address the bridge loads it from.
 */
function qwebchannelForDevServer(): Plugin {
  return {
    name: 'kelvoran-qwebchannel-dev',
    apply: 'serve',
    configureServer(server) {
      const file = process.env.KELVORAN_QWEBCHANNEL_JS;
      if (!file || !existsSync(file)) return;
      server.middlewares.use('/qwebchannel.js', (_req, res) => {
        res.setHeader('Content-Type', 'text/javascript');
        res.end(readFileSync(file));
      });
    },
  };
}

export default defineConfig(({ mode }) => {
  // loadEnv gives VITE_* variables from .env files, the process environment taking precedence.
  const settings = resolveBuildSettings(loadEnv(mode, process.cwd(), 'VITE_'));
  return {
    plugins: [react(), contentSecurityPolicyMeta(settings), qwebchannelForDevServer()],
    resolve: {
      // The globe renders with WebGL only: its library's WebGPU, shading-language and hexagon
      // modules are never called and are replaced by throwing stand-ins.
      alias: ['three/webgpu', 'three/tsl', 'h3-js'].map((find) => ({
        find: new RegExp(`^${find}$`),
        replacement: fileURLToPath(
          new URL('./src/ui/globe/absentRendererParts.ts', import.meta.url),
        ),
      })),
    },
    define: {
      'import.meta.env.VITE_DEFAULT_DISCOVERY_URL': JSON.stringify(settings.discoveryUrl),
      'import.meta.env.VITE_BOT_VOICE_STUN_URL': JSON.stringify(settings.botVoiceStunUrl),
      'import.meta.env.VITE_GEOLOCATION_ORIGIN': JSON.stringify(settings.geolocationOrigin),
    },
    build: {
      outDir: 'dist',
      emptyOutDir: true,
      // The desktop host's engine on Debian 12 is Chromium 102.
      target: ['chrome102', 'safari15'],
      // Tailwind's CSS pass is the slow part on purpose; no need to report its timing.
      rolldownOptions: { checks: { pluginTimings: false } },
    },
    server: { port: 1338, strictPort: true },
    test: {
      environment: 'jsdom',
      pool: 'threads',
      include: ['src/**/*.test.{ts,tsx}', 'config/**/*.test.ts'],
      setupFiles: ['src/test/setup.ts'],
      restoreMocks: true,
      // A deadline against hangs, not a speed check: drawing a few hundred rows in jsdom can
      // take several seconds on a busy two-core machine.
      testTimeout: 20_000,
    },
  };
});
