import { describe, expect, it } from 'vitest';
import { escapeHtml, renderInline, renderMarkdown } from './markdown';

describe('escapeHtml', () => {
  it.each([
    ['a & b', 'a &amp; b'],
    ['<b>', '&lt;b&gt;'],
    ['"quoted"', '&quot;quoted&quot;'],
    ["it's", 'it&#39;s'],
    ['&amp;', '&amp;amp;'],
    ['plain', 'plain'],
  ])('%s', (text, html) => {
    expect(escapeHtml(text)).toBe(html);
  });
});

describe('renderInline', () => {
  it.each([
    ['**bold** and *italic*', '<strong>bold</strong> and <em>italic</em>'],
    ['**a** **b**', '<strong>a</strong> <strong>b</strong>'],
    ['*one* *two*', '<em>one</em> <em>two</em>'],
    ['2 * 3 = 6', '2 * 3 = 6'],
    ['**', '**'],
    ['**<i>x</i>**', '<strong>&lt;i&gt;x&lt;/i&gt;</strong>'],
  ])('%s', (text, html) => {
    expect(renderInline(text)).toBe(html);
  });
});

describe('renderMarkdown', () => {
  it.each([
    ['one paragraph from several lines', 'Hello\nworld', '<p>Hello world</p>'],
    ['paragraphs at blank lines', 'A\n\nB', '<p>A</p><p>B</p>'],
    ['a blank line holding spaces', 'A\n  \t\nB', '<p>A</p><p>B</p>'],
    ['Windows line ends', 'A\r\n\r\nB', '<p>A</p><p>B</p>'],
    ['leading and trailing blank lines', '\n\n\nA\n\n\n', '<p>A</p>'],
    ['a list', '- one\n* two\n  - three', '<ul><li>one</li><li>two</li><li>three</li></ul>'],
    ['a list item followed by plain text', '- item\nplain', '<p>- item plain</p>'],
    ['a dash without a space', '-nope', '<p>-nope</p>'],
    ['a heading', '# Title', '<h3>Title</h3>'],
    ['every level as one', '## Two\n\n### Three', '<h3>Two</h3><h3>Three</h3>'],
    ['a heading with its paragraph', '### Patch\nfixes\nmore', '<h3>Patch</h3><p>fixes more</p>'],
    ['four signs', '#### four', '<p>#### four</p>'],
    ['a sign without a space', '#tag', '<p>#tag</p>'],
    ['bold inside a list', '- **new** map', '<ul><li><strong>new</strong> map</li></ul>'],
    ['a link stays text', '[site](https://example.test)', '<p>[site](https://example.test)</p>'],
    ['an image stays text', '![x](https://example.test/x.png)', '<p>![x](https://example.test/x.png)</p>'],
    ['a numbered list stays text', '1. first\n2. second', '<p>1. first 2. second</p>'],
    ['code stays text', '`rm -rf`', '<p>`rm -rf`</p>'],
    ['an empty text', '', ''],
    ['nothing', null, ''],
  ] as const)('%s', (_, text, html) => {
    expect(renderMarkdown(text)).toBe(html);
  });
});

describe('renderMarkdown against injection', () => {
  const ALLOWED = new Set(['p', 'h3', 'ul', 'li', 'strong', 'em']);

  it.each([
    ['a script element', '<script>alert(1)</script>'],
    ['an event attribute', '<img src=x onerror="alert(1)">'],
    ['a javascript: link', '[click](javascript:alert(1))'],
    ['a raw javascript: anchor', '<a href="javascript:alert(1)">click</a>'],
    ['markup inside bold', '**<b onmouseover=alert(1)>x</b>**'],
    ['markup in a heading', '# <iframe src="javascript:alert(1)"></iframe>'],
    ['markup in a list', '- <svg onload=alert(1)>\n- ok'],
    ['quotes that would end an attribute', `" onclick='alert(1)' x="`],
    ['an entity that decodes to a tag', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['a comment and CDATA', '<!-- x --><![CDATA[<script>]]>'],
  ])('%s gives only its own bare tags', (_, text) => {
    const html = renderMarkdown(text);
    for (const [, tag, attrs] of html.matchAll(/<\/?([A-Za-z0-9!-]+)([^>]*)>/g)) {
      expect(ALLOWED.has(tag), tag).toBe(true);
      expect(attrs).toBe('');
    }
    expect(html).not.toMatch(/["']/);
    // What the markup said is still there, shown as text.
    const shown = html
      .replace(/<[^>]*>/g, '')
      .replace(/&lt;/g, '<')
      .replace(/&gt;/g, '>')
      .replace(/&quot;/g, '"')
      .replace(/&#39;/g, "'")
      .replace(/&amp;/g, '&');
    expect(shown).toContain(text.includes('alert') ? 'alert(1)' : 'CDATA');
  });

  it('escapes a script element exactly', () => {
    expect(renderMarkdown('<script>alert("x")</script>')).toBe(
      '<p>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</p>',
    );
  });
});
