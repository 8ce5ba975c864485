// Justified text needs hyphenation, or wide lines at large sizes open rivers of space.
// Browsers hyphenate English only when they carry its dictionary (WebKit with the
// system's hyphenation patterns does; Chromium without its downloaded dictionaries does
// not), so the page asks: a long word in a column narrower than the word breaks only
// where hyphenation works. Without it the root gets `no-hyphens` and text is set ragged.
export function detectHyphenation(doc: Document = document): boolean {
  const probe = doc.createElement('div');
  probe.lang = 'en';
  probe.setAttribute('aria-hidden', 'true');
  probe.style.cssText =
    'position:absolute;visibility:hidden;left:-9999px;top:0;width:4em;font-size:20px;line-height:20px;hyphens:auto;-webkit-hyphens:auto;';
  probe.textContent = 'characteristically';
  doc.body.appendChild(probe);
  const works = probe.offsetHeight > 30;
  probe.remove();
  doc.documentElement.classList.toggle('no-hyphens', !works);
  return works;
}
