// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { resolveBuildSettings } from './buildSettings';
import { contentSecurityPolicy } from './csp';

describe('contentSecurityPolicy', () => {
  it('lists the directives in their fixed order with the default settings', () => {
    expect(contentSecurityPolicy(resolveBuildSettings({}))).toBe(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
        "img-src 'self' data: blob: asset://localhost; " +
        "connect-src 'self' ws://localhost:* ws://127.0.0.1:* wss: " +
        'http://127.0.0.1:8787; ' +
        "font-src 'self' data:; worker-src 'self' blob:",
    );
  });

  it('takes the CDN, the discovery server and the geolocation service from the build settings', () => {
    const policy = contentSecurityPolicy(
      resolveBuildSettings({
        VITE_DEFAULT_DISCOVERY_URL: 'wss://discovery.example.org',
        VITE_CDN_ORIGIN: 'https://cdn.example.org',
        VITE_GEOLOCATION_ORIGIN: 'https://geo.example.org',
      }),
    );
    const connect = policy.split('; ').find((d) => d.startsWith('connect-src'));
    expect(connect).toBe(
      "connect-src 'self' ws://localhost:* ws://127.0.0.1:* wss: https://cdn.example.org " +
        'https://discovery.example.org https://geo.example.org',
    );
    expect(policy).toContain(
      "img-src 'self' data: blob: https://cdn.example.org asset://localhost",
    );
    expect(policy).toContain("script-src 'self';");
  });
});
