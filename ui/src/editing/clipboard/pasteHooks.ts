// The seams between the clipboard and the content intake of the mounted board page: the clipboard
// installs how pasted text becomes an element, the intake how a pasted picture is uploaded.
export const pasteHooks: {
  elementFromText: ((text: string, x: number, y: number) => Promise<void> | void) | null;
  uploadPicture: ((file: { name: string; type: string; bytes: Uint8Array }, at: { x: number; y: number }) => Promise<unknown>) | null;
} = {
  elementFromText: null,
  uploadPicture: null,
};
