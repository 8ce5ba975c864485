// The display reference of a discourse id, as the library writes it: "mn10" -> "MN 10",
// "an1.1-10" -> "AN 1.1–10" (ranges with an en dash).
const abbrev: Record<string, string> = {
  dn: 'DN', mn: 'MN', sn: 'SN', an: 'AN', dhp: 'Dhp', ud: 'Ud', iti: 'Iti', snp: 'Snp', thag: 'Thag', thig: 'Thig', kp: 'Kp',
};

export function suttaLabel(id: string): string {
  const m = /^([a-z]+)(\d.*)$/.exec(id);
  if (!m || !(m[1] in abbrev)) return id;
  return `${abbrev[m[1]]} ${m[2].replace('-', '–')}`;
}
