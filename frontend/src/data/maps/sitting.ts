// The drawn guide to a sitting: what to do and what to check from sitting down to getting
// up, following the meditation guide's session (chapter 4) and its sixteen steps (chapter 8).
// Positions are on a drawing of 1592 × 786.

export type SitShape = 'card' | 'chip' | 'head' | 'check' | 'tiny' | 'diamond' | 'pill' | 'frame';

/** A place to read: a block of the meditation guide (by chapter and first words), or a discourse. */
export type SitSource =
  | { label: string; chapter: number | string; starts: string }
  | { label: string; sutta: string };

export interface SitNode {
  id: string;
  shape: SitShape;
  x: number;
  y: number;
  w: number;
  h: number;
  kicker: string;
  title: string;
  pali?: string;
  level: 1 | 2 | 3;
  say: string;
  do: string[];
  check: string[];
  trouble: { q: string; a: string }[];
  sources: SitSource[];
  terms: string[];
  see: string[];
  ask?: string;
}

export const sitDoc = 'meditation-guide';
export const sitSize = { w: 1592, h: 786 };

export const sitLevels = [
  { level: 1, label: 'First weeks', hint: 'Arrive, know the breath, notice and come back, review' },
  { level: 2, label: 'First year', hint: 'The first tetrad, and working with the hindrances' },
  { level: 3, label: 'The whole path', hint: 'All sixteen steps' },
] as const;

type Lists = 'do' | 'check' | 'trouble' | 'sources' | 'terms' | 'see';
type NodeInput = Omit<SitNode, Lists> & Partial<Pick<SitNode, Lists>>;

const node = (n: NodeInput): SitNode => ({ do: [], check: [], trouble: [], sources: [], terms: [], see: [], ...n });

const ch4 = (starts: string, label = 'A session from beginning to end'): SitSource => ({ label, chapter: 4, starts });
const ch8 = (starts: string, label: string): SitSource => ({ label, chapter: 8, starts });
const mn118: SitSource = { label: 'MN 118, Mindfulness of Breathing', sutta: 'mn118' };

// Five cards to arrive.
const arrive: SitNode[] = [
  node({
    id: 'arrive-posture', shape: 'card', x: 24, y: 40, w: 170, h: 112, kicker: 'Arrive · 1', title: 'Settle the posture', level: 1,
    say: 'Sit down and adjust until the body is upright and stable enough to forget about. A chair is as good as a cushion.',
    do: ['Find a seat you can keep without strain', 'Set the back straight, the hands resting, the face soft'],
    check: ['Could you sit like this for the whole sit without shifting?'],
    trouble: [{ q: 'It hurts after ten minutes.', a: 'Change the seat before the next sit rather than enduring it; a chair or a higher cushion is fine.' }],
    sources: [ch4('Arriving'), { label: 'Posture, time and place', chapter: 3, starts: 'Setting the body straight' }],
    see: ['arrive-body'],
  }),
  node({
    id: 'arrive-body', shape: 'card', x: 24, y: 182, w: 170, h: 112, kicker: 'Arrive · 2', title: 'Take stock of the body', level: 1,
    say: 'For a few breaths, simply feel what is here: the weight on the seat, the hands, the face.',
    do: ['Feel where the body touches the seat and the floor', 'Let obvious tension in the shoulders and jaw go'],
    check: ['Do you know how the body feels right now?'],
    sources: [ch4('Arriving')], terms: ['kayagatasati'], see: ['arrive-mind'],
  }),
  node({
    id: 'arrive-mind', shape: 'card', x: 24, y: 324, w: 170, h: 112, kicker: 'Arrive · 3', title: 'Take stock of the mind', level: 1,
    say: 'Notice the mood you bring: busy, tired, upset, eager. Do not try to change it yet; just know it.',
    do: ['Name the state of mind in a word', 'Leave it as it is'],
    check: ['Did you know the mood without arguing with it?'],
    sources: [ch4('Arriving')], terms: ['citta'], see: ['arrive-why'],
  }),
  node({
    id: 'arrive-why', shape: 'card', x: 24, y: 466, w: 170, h: 112, kicker: 'Arrive · 4', title: 'Recall why you sit', level: 1,
    say: 'Bring to mind the reason for sitting: the Buddha, the teaching and the community, or the ethical ground of your life.',
    do: ['Recollect something that inspires you, for a few moments', 'Set a simple intention for this sit'],
    check: ['Is there a little warmth or purpose in the mind?'],
    sources: [ch4('Arriving'), { label: 'The recollections', chapter: 15, starts: 'Recollection as meditation' }], terms: ['anussati'], see: ['arrive-set'],
  }),
  node({
    id: 'arrive-set', shape: 'card', x: 24, y: 608, w: 170, h: 112, kicker: 'Arrive · 5', title: 'Set up mindfulness', pali: 'parimukhaṃ satiṃ upaṭṭhapetvā', level: 1,
    say: 'Bring mindfulness to the fore: turn attention to what is here, now, and to the breath as the subject of the sit.',
    do: ['Let attention arrive at the breath wherever it is felt most plainly', 'Do not fix on one spot by force'],
    check: ['Is attention present, here, rather than in the day behind you?'],
    sources: [ch4('Establishing mindfulness'), mn118], terms: ['sati', 'anapanasati'], see: ['s1'],
  }),
];

interface StepText {
  title: string;
  pali: string;
  say: string;
  do: string[];
  check: string[];
  trouble?: { q: string; a: string }[];
  terms?: string[];
}

const tetrads: { head: string; kicker: string; pali: string; section: string; checkSection: string; say: string; checks: string[]; steps: StepText[] }[] = [
  {
    head: 'Body', kicker: 'First tetrad', pali: 'kāyānupassanā', section: 'The first tetrad: body', checkSection: 'Check: the first tetrad',
    say: 'Know the breath, then the body that breathes, and let the whole body settle. Most of the first year’s work is here.',
    checks: ['Can I know the breath?', 'Is the body settling?', 'Is the effort balanced?'],
    steps: [
      {
        title: 'Knowing a long breath', pali: 'dīghaṃ assasanto', terms: ['anapanasati'],
        say: 'When the breath is long and full, know it as long. You are asked to know the breath, not to lengthen it.',
        do: ['Let the breath come by itself and know a long one as long', 'Feel its beginning, middle and end, and the pause between'],
        check: ['Are you knowing the breath, or making it?'],
        trouble: [{ q: 'I keep controlling the breath.', a: 'Do not fight it. Rest attention more lightly, or listen to sounds for a moment, then come back.' }],
      },
      {
        title: 'Knowing a short breath', pali: 'rassaṃ assasanto',
        say: 'As the body calms, the breath shortens and softens. Know a short breath as short, in the same way.',
        do: ['Know a shallow breath without deepening it', 'Let attention grow finer as the breath grows finer'],
        check: ['Is attention as fine as the breath?'],
        trouble: [{ q: 'The breath is so faint I lose it.', a: 'A faint breath is a sign of calm. Rest where it was last felt and wait; do not take a big breath to find it.' }],
      },
      {
        title: 'Experiencing the whole body', pali: 'sabbakāyapaṭisaṃvedī', terms: ['kayagatasati'],
        say: 'From here on you train deliberately: open awareness to the whole body sitting and breathing, without losing the breath.',
        do: ['Widen to the rise and fall of chest and belly, shoulders, hands', 'Know each breath from start to end, without gaps'],
        check: ['Is the wider attention still clear?'],
        trouble: [{ q: 'It goes vague and dreamy.', a: 'Come back to knowing each breath clearly, and widen only as far as the clarity follows.' }],
      },
      {
        title: 'Stilling the physical process', pali: 'passambhayaṃ kāyasaṅkhāraṃ', terms: ['passaddhi', 'sankhara'],
        say: 'Breathe with the intention of calming: the breath settles and the body settles with it. Invite it, do not force it.',
        do: ['Relax the face, shoulders, hands and belly', 'As the breath grows subtle, let attention grow still with it'],
        check: ['Does the body feel lighter, quieter?'],
        trouble: [{ q: 'Should I look for a light or a sign?', a: 'The discourses do not ask for one. Keep with the calming breath; lights, if they come, need no attention.' }],
      },
    ],
  },
  {
    head: 'Feelings', kicker: 'Second tetrad', pali: 'vedanānupassanā', section: 'The second tetrad: feelings', checkSection: 'Check: the second tetrad',
    say: 'A calm body brings pleasant feeling. Notice it, welcome it, understand it, and calm the mind’s reactions to it.',
    checks: ['Is there some pleasant feeling, known without grabbing?', 'Has the chatter quietened?'],
    steps: [
      {
        title: 'Experiencing rapture', pali: 'pītipaṭisaṃvedī', terms: ['piti'],
        say: 'Notice any gladness or uplift that has come with the calm breath, however small, and breathe with it.',
        do: ['Know the breath and the gladness together', 'Neither produce it nor grab it'],
        check: ['Is the gladness welcomed rather than chased?'],
      },
      {
        title: 'Experiencing bliss', pali: 'sukhapaṭisaṃvedī', terms: ['sukha'],
        say: 'Feel the ease that goes with the calm breath, in body as well as mind, and let it take the space it takes.',
        do: ['Let the pleasant ease spread without pushing it', 'Keep the breath in view, however faintly'],
        check: ['Is the breath still there beneath the ease?'],
      },
      {
        title: 'Experiencing mental processes', pali: 'cittasaṅkhārapaṭisaṃvedī', terms: ['sanna', 'vedana'],
        say: 'Notice the mind putting experience together: naming, and leaning towards the pleasant or away from the unpleasant.',
        do: ['Notice perceiving: “breath”, “warm”, “sound”', 'See how feeling tilts the mind’s attitude'],
        check: ['Is this a light noticing, not an analysis?'],
      },
      {
        title: 'Stilling mental processes', pali: 'passambhayaṃ cittasaṅkhāraṃ',
        say: 'Breathe with the intention of calming the mind’s responses: drop the naming and let the pleasant be, without reaching.',
        do: ['Let the faint “yes, more” around the pleasant feeling go', 'Rest still inside the ease'],
        check: ['Is the pleasant feeling simply known?'],
      },
    ],
  },
  {
    head: 'Mind', kicker: 'Third tetrad', pali: 'cittānupassanā', section: 'The third tetrad: mind', checkSection: 'Check: the third tetrad',
    say: 'With body and feeling calm, the mind itself can be known, gladdened, gathered and freed.',
    checks: ['Is the mind known, bright and unified?', 'Is it free of strain?'],
    steps: [
      {
        title: 'Experiencing the mind', pali: 'cittapaṭisaṃvedī', terms: ['citta'],
        say: 'Ask lightly what the mind is like now: bright or dim, steady or wavering, open or narrow.',
        do: ['Know the answer without changing anything', 'Notice the awareness that is aware of the breath'],
        check: ['Did you know the mind as it is?'],
      },
      {
        title: 'Gladdening the mind', pali: 'abhippamodayaṃ cittaṃ',
        say: 'If the mind is flat, warm it: recall something inspiring, appreciate the calm you have, or wish someone well.',
        do: ['Bring to mind the Buddha, the teaching, the community or your own good deeds', 'Then return to the breath'],
        check: ['Is there some brightness now?'],
        terms: ['anussati', 'metta'],
      },
      {
        title: 'Immersing the mind in samādhi', pali: 'samādahaṃ cittaṃ', terms: ['samadhi', 'jhana'],
        say: 'Let the mind gather into one place, the way stirred water settles. Do not squeeze it into focus.',
        do: ['Notice when the mind is unified and when it wavers', 'Let each wavering be a gentle return'],
        check: ['Is the effort neither gripping nor slack?'],
      },
      {
        title: 'Freeing the mind', pali: 'vimocayaṃ cittaṃ',
        say: 'Look for what the mind is still holding or resisting, and let it go.',
        do: ['If the calm feels defended, relax the defending', 'Rest in the openness that comes with release'],
        check: ['Is anything still being held?'],
      },
    ],
  },
  {
    head: 'Principles', kicker: 'Fourth tetrad', pali: 'dhammānupassanā', section: 'The fourth tetrad: principles', checkSection: 'Check: the fourth tetrad',
    say: 'The calm mind is turned to understanding: change, fading, ending and letting go, seen in the breath itself.',
    checks: ['Did I see change?', 'Did grasping loosen, even a little?'],
    steps: [
      {
        title: 'Observing impermanence', pali: 'aniccānupassī', terms: ['anicca'],
        say: 'See that each breath begins and ends, that sensations and feelings rise and pass, and that even calm moves.',
        do: ['Watch one breath end and another begin', 'Let the seeing be felt, not a phrase repeated'],
        check: ['Is change being seen, or only thought?'],
      },
      {
        title: 'Observing fading away', pali: 'virāgānupassī',
        say: 'As things change, notice the attitude towards them: can the grasping soften and fade along with them?',
        do: ['Notice each experience fading as it passes', 'Let the interest in holding on fade too'],
        check: ['Is there a quiet relief as the urge to grasp lessens?'],
      },
      {
        title: 'Observing cessation', pali: 'nirodhānupassī', terms: ['nibbana'],
        say: 'Notice the ending of each breath and each sensation, and the peace that belongs to what has ended.',
        do: ['Mark the moment a breath ends', 'Incline towards that peace without trying to make anything end'],
        check: ['Is ending met with ease rather than worry?'],
      },
      {
        title: 'Observing letting go', pali: 'paṭinissaggānupassī',
        say: 'Breathe out and let go of whatever is held: the breath, the calm, the sense of “my meditation”.',
        do: ['Notice what remains when nothing is held', 'Rest here a few breaths before moving'],
        check: ['Is there a sense of having let something go?'],
      },
    ],
  },
];

const colX = [230, 440, 650, 860];

const stepNodes: SitNode[] = tetrads.flatMap((t, ti) => {
  const x = colX[ti];
  const head = node({
    id: `t${ti + 1}`, shape: 'head', x, y: 40, w: 186, h: 56, kicker: t.kicker, title: t.head, pali: t.pali,
    level: ti === 0 ? 2 : 3, say: t.say,
    sources: [ch8(t.section, 'Mindfulness of breathing in sixteen steps')], terms: ['satipatthana'],
    see: [`s${ti * 4 + 1}`, `c${ti + 1}`],
  });
  const steps = t.steps.map((s, si) => {
    const n = ti * 4 + si + 1;
    return node({
      id: `s${n}`, shape: 'chip', x, y: 118 + si * 124, w: 186, h: 108, kicker: `Step ${n}`, title: s.title, pali: s.pali,
      level: n <= 2 ? 1 : ti === 0 ? 2 : 3,
      say: s.say, do: s.do, check: s.check, trouble: s.trouble ?? [],
      sources: [ch8(`Step ${n}: ${s.title}`, `Step ${n}, in the guide`), mn118],
      terms: s.terms ?? [],
      see: [n > 1 ? `s${n - 1}` : 'arrive-set', n < 16 ? `s${n + 1}` : 'close-review', 'q-breath'],
      ask: `In mindfulness of breathing, what is step ${n} (“${s.title.toLowerCase()}”) and how do I practise it?`,
    });
  });
  const check = node({
    id: `c${ti + 1}`, shape: 'check', x, y: 616, w: 186, h: 104, kicker: 'Check', title: `Before going on from ${t.head.toLowerCase()}`,
    level: ti === 0 ? 2 : 3,
    say: 'Stop and ask. If the answers are yes, the next tetrad opens by itself; if not, stay here, which is the right place to be.',
    check: t.checks,
    sources: [ch8(t.checkSection, 'The check, in the guide')],
    see: [ti < 3 ? `t${ti + 2}` : 'close-review'],
  });
  return [head, ...steps, check];
});

const close: SitNode[] = [
  node({
    id: 'close-review', shape: 'card', x: 1072, y: 40, w: 180, h: 112, kicker: 'Close · 1', title: 'Review', level: 1,
    say: 'When the timer sounds, stay a few breaths. Notice the state of the mind, and ask briefly what helped and what hindered.',
    do: ['Stay seated for a few breaths', 'Ask with curiosity, not judgement: what happened?'],
    check: ['Did you take the mind’s hint?'],
    sources: [ch4('Ending the sit'), ch4('The hint of the mind'), { label: 'SN 47.8, The Cook', sutta: 'sn47.8' }],
    see: ['close-share'],
  }),
  node({
    id: 'close-share', shape: 'card', x: 1072, y: 172, w: 180, h: 112, kicker: 'Close · 2', title: 'Share', level: 1,
    say: 'Extend a wish for well-being to yourself and to others, if only for a few breaths. Calm is good soil for love.',
    do: ['Wish yourself well, then someone near, then widening out'],
    sources: [ch4('Ending the sit'), { label: 'Love and the divine abidings', chapter: 13, starts: 'How to practise love' }], terms: ['metta'], see: ['close-carry'],
  }),
  node({
    id: 'close-carry', shape: 'card', x: 1072, y: 304, w: 180, h: 112, kicker: 'Close · 3', title: 'Carry on', level: 1,
    say: 'Move slowly, open the eyes, and take the mindfulness into whatever comes next. The sit is practice for the day.',
    do: ['Get up slowly', 'Keep knowing the body as you move into the next thing'],
    sources: [ch4('Ending the sit'), { label: 'Meditation in daily life', chapter: 17, starts: 'Mindful and aware' }], terms: ['sampajanna'],
  }),
];

const when = 'When the mind will not stay';
const fork: SitNode[] = [
  node({
    id: 'q-breath', shape: 'diamond', x: 1072, y: 432, w: 180, h: 60, kicker: when, title: 'Mind on the breath?', level: 1,
    say: 'Every sit meets this fork many times. Ask it plainly, whenever you notice yourself.',
    do: ['If yes, go on; if no, come back'],
    sources: [ch4(when)], see: ['carry-on', 'come-back'],
  }),
  node({
    id: 'carry-on', shape: 'pill', x: 1072, y: 504, w: 86, h: 80, kicker: 'Yes', title: 'Carry on with the step you were on', level: 1,
    say: 'Nothing needs fixing. Stay with the step you were on.',
    sources: [ch4(when)], see: ['q-breath'],
  }),
  node({
    id: 'come-back', shape: 'pill', x: 1166, y: 504, w: 86, h: 80, kicker: 'No', title: 'Notice, and come back', level: 1,
    say: 'No commentary and no blame: return to the next breath. Noticing and coming back is not a failure of the practice; it is the practice.',
    do: ['Notice that the mind has wandered', 'Come back to the next breath'],
    check: ['Was the return kind rather than cross?'],
    sources: [ch4('Just mindful'), ch4(when)], terms: ['sati'], see: ['same-pull'],
  }),
  node({
    id: 'same-pull', shape: 'diamond', x: 1072, y: 598, w: 180, h: 60, kicker: when, title: 'Same pull again?', level: 2,
    say: 'If the mind keeps being dragged the same way, the wandering has a cause worth naming: a hindrance, a matter of balance, or one of the subtler imperfections.',
    do: ['Name the pull', 'Look it up: hindrance, balance or imperfection'],
    sources: [ch4(when)], see: ['balance', 'h-desire', 'i-doubt'],
  }),
];

const balance: SitNode[] = [
  node({
    id: 'balance', shape: 'frame', x: 1284, y: 40, w: 284, h: 272, kicker: when, title: 'Balance', level: 2,
    say: 'A sluggish mind needs the energising factors; a restless one the calming factors. Mindfulness is useful always.',
    do: ['Sluggish: investigate, rouse energy, gladden', 'Restless: calm, gather, look on evenly'],
    sources: [{ label: 'The awakening factors and balance', chapter: 10, starts: 'Energising and calming' }, { label: 'SN 46.53, Fire', sutta: 'sn46.53' }],
    terms: ['bojjhanga'], see: ['same-pull'],
  }),
  ...([
    ['f-sati', 'Mindfulness', 'sati', 1426, 86, 'Always useful: it knows which of the others the mind needs.', ['sati']],
    ['f-vicaya', 'Investigation', 'dhammavicaya', 1355, 146, 'Energising. Become curious about the breath and the state of the mind.', ['dhammavicaya']],
    ['f-viriya', 'Energy', 'vīriya', 1355, 196, 'Energising. Straighten up, open the eyes, resolve to know the next ten breaths.', ['viriya']],
    ['f-piti', 'Rapture', 'pīti', 1355, 246, 'Energising. Gladden the mind, as in step 10.', ['piti']],
    ['f-passaddhi', 'Tranquillity', 'passaddhi', 1497, 146, 'Calming. Let the body and breath settle, as in step 4.', ['passaddhi']],
    ['f-samadhi', 'Immersion', 'samādhi', 1497, 196, 'Calming. Let the mind gather on one thing.', ['samadhi']],
    ['f-upekkha', 'Equanimity', 'upekkhā', 1497, 246, 'Calming. Look on evenly without interfering.', ['upekkha']],
  ] as const).map(([id, title, pali, x, y, say, terms]) =>
    node({
      id, shape: 'chip', x: x - 62, y, w: 124, h: 38, kicker: x < 1400 && id !== 'f-sati' ? 'Energising' : id === 'f-sati' ? 'Always' : 'Calming',
      title, pali, level: 2, say, terms: [...terms],
      sources: [{ label: 'The seven awakening factors', chapter: 10, starts: id === 'f-sati' || x < 1400 ? 'How to energise' : 'How to calm' }],
      see: ['balance'],
    }),
  ),
];

const hindrance = (id: string, title: string, pali: string, x: number, y: number, say: string, section: string, term: string, method: string[]) =>
  node({
    id, shape: 'chip', x, y, w: 136, h: 40, kicker: 'Hindrance', title, pali, level: 2, say, do: method,
    sources: [{ label: 'The five hindrances', chapter: 9, starts: section }], terms: ['nivarana', term], see: ['same-pull'],
  });

const hindrances: SitNode[] = [
  hindrance('h-desire', 'Sensual desire', 'kāmacchanda', 1290, 340, 'Wanting something other than this: a pull forward, a lean towards.', 'Sensual desire', 'kamacchanda',
    ['Feel the desire as a sensation and watch it change', 'Recall that fulfilling it has never ended it']),
  hindrance('h-ill', 'Ill will', 'byāpāda', 1432, 340, 'Irritation, resentment or aversion, towards others or towards the sit itself.', 'Ill will', 'byapada',
    ['Know it as a feeling in the body', 'Turn to love: wish well, first to yourself']),
  hindrance('h-dull', 'Dullness', 'thīnamiddha', 1290, 392, 'Heaviness and drowsiness: the mind sinks instead of settling.', 'Dullness and drowsiness', 'thinamiddha',
    ['Straighten the posture, open the eyes', 'Use the energising factors']),
  hindrance('h-rest', 'Restlessness', 'uddhacca-kukkucca', 1432, 392, 'Agitation and worry, or remorse about what was done.', 'Restlessness and remorse', 'uddhacca-kukkucca',
    ['Widen to the whole body breathing', 'Lengthen the out-breath for a few breaths; let the body be very still']),
  hindrance('h-doubt', 'Doubt', 'vicikicchā', 1361, 444, 'Wavering about the practice, the teaching or yourself, which stops the effort.', 'Doubt', 'vicikiccha',
    ['Set the question aside until after the sit', 'Give the practice a fair trial before judging it']),
];

const imperfections: SitNode[] = ([
  ['Doubt', 'Doubt', 'Note the doubt and set the question aside for after the sit.'],
  ['Inattention', 'Inattention', 'Return to the subject gently and at once; renew the intention.'],
  ['Dullness', 'Dullness', 'Brighten the attention with the energising factors.'],
  ['Fear', 'Fear', 'Recognise it as a reaction to stillness; breathe and stay.'],
  ['Elation', 'Elation', 'Recognise the excitement and let it settle before going on.'],
  ['Inertia', 'Inertia', 'A coarse heaviness in the body; relax it and let the breath calm it.'],
  ['Too much energy', 'Too much energy', 'Loosen the grip, like holding a quail without crushing it.'],
  ['Too little energy', 'Too little energy', 'Rouse interest and make a fresh resolve, so the quail does not fly off.'],
  ['Longing', 'Longing', 'See it as a subtle desire; notice the present is enough.'],
  ['Diversity', 'Diversity', 'Return to one object and let the others go.'],
  ['Fixing on forms', 'Fixing on forms', 'Do not study lights or images; go back to the breath.'],
] as const).map(([title, section, say], i) =>
  node({
    id: `i-${title.toLowerCase().replace(/ /g, '-')}`, shape: 'tiny', x: 1284 + (i % 3) * 96, y: 510 + Math.floor(i / 3) * 58, w: 92, h: 44,
    kicker: 'Imperfection', title, level: 3, say, do: [say],
    sources: [{ label: 'Obstacles to immersion', chapter: 11, starts: section }, { label: 'MN 128, Corruptions', sutta: 'mn128' }],
    see: ['same-pull'],
  }),
);

export const sitNodes: SitNode[] = [...arrive, ...stepNodes, ...close, ...fork, ...balance, ...hindrances, ...imperfections];

/** The lines drawn between nodes, in the order of a sit. */
export const sitLines: [string, string][] = [
  ['arrive-posture', 'arrive-body'], ['arrive-body', 'arrive-mind'], ['arrive-mind', 'arrive-why'], ['arrive-why', 'arrive-set'],
  ['arrive-set', 's1'],
  ...Array.from({ length: 4 }, (_, t) => [
    [`t${t + 1}`, `s${t * 4 + 1}`], [`s${t * 4 + 1}`, `s${t * 4 + 2}`], [`s${t * 4 + 2}`, `s${t * 4 + 3}`], [`s${t * 4 + 3}`, `s${t * 4 + 4}`],
    [`s${t * 4 + 4}`, `c${t + 1}`], ...(t < 3 ? [[`c${t + 1}`, `t${t + 2}`]] : []),
  ] as [string, string][]).flat(),
  ['c4', 'close-review'], ['close-review', 'close-share'], ['close-share', 'close-carry'],
  ['q-breath', 'carry-on'], ['q-breath', 'come-back'], ['come-back', 'same-pull'],
  ['same-pull', 'balance'], ['same-pull', 'h-dull'], ['same-pull', 'i-doubt'],
];
