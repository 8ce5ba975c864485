// Reads a guide's source text into chapter titles and block texts the way the guide build
// cuts them, so map data can be checked against the guides without the built library.
import type { GuideText } from './resolve';

const stripInline = (s: string) => s.replace(/\*\*/g, '').replace(/\*/g, '');

export function guideTextFromSource(src: string): GuideText {
  const body = src.replace(/^---\n[\s\S]*?\n---\n/, '');
  // Chapters 0 and 1 are the title page and the contents, made by the build.
  const chapters: GuideText['chapters'] = [
    { title: '', blocks: [] },
    { title: 'Contents', blocks: [] },
  ];
  // The paragraph, item, list line or note being read; its continuation lines join it.
  let open: string | null = null;
  const flush = () => {
    if (open !== null) chapters[chapters.length - 1].blocks.push({ text: stripInline(open) });
    open = null;
  };
  for (const raw of body.split('\n')) {
    const line = raw.trim();
    const h = /^(#{1,3}) (.*)$/.exec(line);
    if (h) {
      flush();
      if (h[1] === '#') chapters.push({ title: stripInline(h[2]), blocks: [{ text: stripInline(h[2]) }] });
      else chapters[chapters.length - 1].blocks.push({ text: stripInline(h[2]) });
      continue;
    }
    // Quotations, their reference lines and tables are not linked to by their words.
    if (line === '' || line.startsWith('!') || line.startsWith('>') || line.startsWith('|') || line.startsWith('-- ')) {
      flush();
      continue;
    }
    const numbered = /^(\d{1,3})\.\s+(\S.*)$/.exec(line);
    const starts = line.startsWith('- ') ? '• ' + line.slice(2).trim()
      : numbered ? `${numbered[1]}. ${numbered[2]}`
      : line.startsWith(': ') || line.startsWith('^ ') ? line.slice(2).trim()
      : null;
    if (starts !== null) {
      flush();
      open = starts;
    } else {
      open = open === null ? line : `${open} ${line}`;
    }
  }
  flush();
  return { chapters };
}
