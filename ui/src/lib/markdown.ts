// The little markdown of descriptions, release notes and news.
//
// These texts come from studios and editors, through the API, and end up
// inserted into the page as HTML. So the whole input is escaped first, and
// only then are the few tags of this renderer added: paragraphs, level-three
// headings, bullet lists, bold and italics. None of them takes an attribute.
// Links, images and code are deliberately not recognised and stay visible as
// text; a `javascript:` address can therefore never become a link.
//
// `renderMarkdown` is the only producer of HTML in the front end, and its
// result carries the `SafeHtml` brand: a view inserts HTML only from a value
// of that type (Svelte's {@html}), never from a plain text.

declare const safeHtml: unique symbol;

/** HTML built from escaped text by this module. */
export type SafeHtml = string & { readonly [safeHtml]: true };

const ESCAPES: Readonly<Record<string, string>> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

/** The text with every character that could start markup or end an attribute escaped. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/**
 * One line: escaped, then **bold** and *italic* (the shortest runs, never
 * across a line, never empty). The asterisks are not touched by escaping,
 * and what lies between them is already escaped, so the tags wrap only text.
 */
export function renderInline(text: string): SafeHtml {
  return escapeHtml(text)
    .replace(/\*\*([^\n]+?)\*\*/g, '<strong>$1</strong>')
    .replace(/\*([^\n]+?)\*/g, '<em>$1</em>') as SafeHtml;
}

const BLOCK_BREAK = /\n[ \t\r\f\v]*\n/;
const BULLET = /^\s*[-*] /;
const HEADING = /^#{1,3} /;

function renderBlock(block: string): string {
  const lines = block.split('\n').filter((line) => line.trim() !== '');
  if (lines.length === 0) return '';
  if (lines.every((line) => BULLET.test(line))) {
    return `<ul>${lines.map((line) => `<li>${renderInline(line.replace(BULLET, ''))}</li>`).join('')}</ul>`;
  }
  if (HEADING.test(lines[0])) {
    const heading = `<h3>${renderInline(lines[0].replace(HEADING, ''))}</h3>`;
    const rest = lines.slice(1);
    return rest.length > 0 ? `${heading}<p>${renderInline(rest.join(' '))}</p>` : heading;
  }
  return `<p>${renderInline(lines.join(' '))}</p>`;
}

/**
 * Blocks split at blank lines; a block of bullet lines is a list, a block
 * that starts with "# " to "### " a heading (all shown at one level) with an
 * optional paragraph under it, any other block a paragraph.
 */
export function renderMarkdown(text: string | null | undefined): SafeHtml {
  if (typeof text !== 'string' || text === '') return '' as SafeHtml;
  return text
    .replace(/\r\n?/g, '\n')
    .split(BLOCK_BREAK)
    .map(renderBlock)
    .join('') as SafeHtml;
}
