import type { Config } from 'tailwindcss';

// Colours are roles, each a CSS variable holding an "R G B" triple (see src/index.css), so both
// themes share every class and opacity modifiers keep working.
const role = (name: string) => `rgb(var(--color-${name}) / <alpha-value>)`;

export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  darkMode: 'class',
  theme: {
    extend: {
      colors: {
        background: role('background'),
        foreground: role('foreground'),
        card: role('card'),
        border: role('border'),
        neutral: role('neutral'),
        primary: { DEFAULT: role('primary'), foreground: role('primary-foreground') },
        success: role('success'),
        warning: role('warning'),
        danger: role('danger'),
        destructive: role('danger'),
        info: role('info'),
        muted: { DEFAULT: role('muted'), foreground: role('muted-foreground') },
      },
      fontFamily: {
        mono: [
          'ui-monospace',
          'SFMono-Regular',
          'Menlo',
          'Monaco',
          'Consolas',
          '"Liberation Mono"',
          '"DejaVu Sans Mono"',
          '"Courier New"',
          'monospace',
        ],
        // Reactions: a colour emoji font before any text font that has a plain glyph (❤).
        emoji: ['"Noto Color Emoji"', '"Apple Color Emoji"', '"Segoe UI Emoji"', 'sans-serif'],
      },
    },
  },
  plugins: [],
} satisfies Config;
