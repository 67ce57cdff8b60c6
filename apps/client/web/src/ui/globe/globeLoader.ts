// The edge between the view and the renderer: the chunk import and the WebGL probe, apart so
// that tests replace them without loading a renderer.

/** Imports the renderer's chunk; the first call fetches it from our own origin. */
export const loadGlobeScene = () => import('./globeScene');

/** Why no WebGL context can be had here, or null when one can. */
export function webglUnavailableReason(): string | null {
  try {
    const canvas = document.createElement('canvas');
    const context = canvas.getContext('webgl2') ?? canvas.getContext('webgl');
    if (!context) return 'WebGL is not available';
    // The probe's context is released at once; browsers cap live contexts.
    context.getExtension('WEBGL_lose_context')?.loseContext();
    return null;
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}
