// Keeping a file the user asked for: in the program's window the program asks where with
// its save dialog and writes it; in a browser, where it has no dialog and says so, the
// file is handed to the browser as a download instead.

/** Hands a file to the browser to download. */
export function offerDownload(fileName: string, data: Blob) {
  const url = URL.createObjectURL(data);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.style.display = 'none';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

/** The bytes of standard Base64 text as a Blob of that media type. */
export function base64Blob(data: string, type: string): Blob {
  const text = atob(data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return new Blob([bytes], { type });
}

/**
 * Saves through `save` (the path written, or '' when the user cancelled); when it fails
 * with `noDialog`, fetches the file with `download` and offers it to the browser. Returns
 * the path written, or '' when cancelled or downloaded.
 */
export async function saveOrDownload(opts: {
  save: () => Promise<string>;
  download: () => Promise<{ fileName: string; data: Blob }>;
  noDialog: string;
}): Promise<string> {
  try {
    return await opts.save();
  } catch (e) {
    if (!(e instanceof Error) || e.message !== opts.noDialog) throw e;
  }
  const d = await opts.download();
  offerDownload(d.fileName, d.data);
  return '';
}
