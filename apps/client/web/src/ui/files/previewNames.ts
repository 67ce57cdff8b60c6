const PREVIEW_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.gif', '.webp', '.bmp'];

/** Whether a received file of that name gets an inline preview (extension in any case). */
export function isPreviewImageName(name: string): boolean {
  const lower = name.toLowerCase();
  return PREVIEW_EXTENSIONS.some((extension) => lower.endsWith(extension));
}
