// "Mind Without an Owner", drawn: one experience unfolding from the senses to
// proliferation, the five aggregates, and dependent origination with its versions and the
// ways it has been read.
import type { MapModule, Place } from '../../components/study/types';

// The twelve links stand on a circle of radius 340 around (650, 490), the n-th (from 0) at
// −75° + 30° × n, clockwise from ignorance near the top.
const ring = { cx: 650, cy: 490, r: 340 };
const links = ['ignorance', 'choices', 'consciousness', 'namerupa', 'sixsenses', 'contact', 'feeling', 'craving', 'grasping', 'bhava', 'birth', 'agedeath'];
const linkPlaces: Place[] = links.map((id, n) => {
  const a = ((-75 + 30 * n) * Math.PI) / 180;
  return { id, concept: id, x: Math.round(ring.cx + ring.r * Math.cos(a)), y: Math.round(ring.cy + ring.r * Math.sin(a)) };
});

const map: MapModule = {
  doc: 'mind',
  finder: 'Find a concept…',
  kinds: [
    { id: 'words', label: 'Words for mind', colour: '#3f7cac' },
    { id: 'happens', label: 'What happens', colour: '#2f855a' },
    { id: 'self', label: 'Wanting and the self', colour: '#c05621' },
    { id: 'under', label: 'What lies underneath', colour: '#805ad5' },
    { id: 'training', label: 'Where training acts', colour: '#b7791f' },
  ],
  concepts: [
    {
      id: 'citta', label: 'Mind', pali: 'citta', kind: 'words',
      gloss: 'The word for mind as a whole, the one that is trained, stilled and freed. Like a monkey swinging from branch to branch, it lets go of one thing only to seize another.',
      read: [{ chapter: 2, starts: 'Citta, mano, viññāṇa' }, { chapter: 1, starts: 'The monkey in the forest' }],
    },
    {
      id: 'mano', label: 'The mind as a sense', pali: 'mano', kind: 'words',
      gloss: 'Mind as the sixth sense, the door through which thoughts and ideas are known, and the mind that intends and acts.',
      read: [{ chapter: 2, starts: 'How they differ in use' }],
    },
    {
      id: 'consciousness', label: 'Consciousness', pali: 'viññāṇa', kind: 'words',
      gloss: 'Not a witness standing behind experience but an event that arises with a sense and its object and is named after them: eye consciousness, ear consciousness, and so on.',
      read: [{ chapter: 2, starts: 'Consciousness is not a witness' }, { chapter: 3, starts: 'Conditions for consciousness' }],
    },
    {
      id: 'sixsenses', label: 'The six sense fields', pali: 'saḷāyatana', kind: 'happens',
      gloss: 'Eye and sights, ear and sounds, nose, tongue, body, and the mind with its ideas. Experience begins where a sense meets its object.',
      read: [{ chapter: 3, starts: 'The meeting of three' }, { chapter: 3, starts: 'Conditions for consciousness' }],
    },
    {
      id: 'contact', label: 'Contact', pali: 'phassa', kind: 'happens',
      gloss: 'The meeting of three: sense, object and consciousness. There is no perceiver waiting behind it, and what arises from unstable conditions is itself unstable: it totters and topples.',
      read: [{ chapter: 3, starts: 'The meeting of three' }, { chapter: 3, starts: 'Tottering and toppling' }, { chapter: 3, starts: 'What follows contact' }],
    },
    {
      id: 'feeling', label: 'Feeling', pali: 'vedanā', kind: 'happens',
      gloss: 'Not emotion but the tone of an experience: pleasant, painful or neutral. It is where the chain of suffering can turn, and where the second arrow, the reaction to pain, is added.',
      read: [{ chapter: 4, starts: 'Feeling' }, { chapter: 6, starts: 'Five feelings' }, { chapter: 6, starts: 'Two kinds of happiness, two kinds of sadness' }],
    },
    {
      id: 'perception', label: 'Perception', pali: 'saññā', kind: 'happens',
      gloss: 'Recognition: it perceives blue, yellow, red and white. It names and labels what is felt, and so shapes what the mind will do with it.',
      read: [{ chapter: 4, starts: 'Perception' }],
    },
    {
      id: 'intention', label: 'Intention', pali: 'cetanā', kind: 'happens',
      gloss: 'The mind’s active response, what it wills and leans towards. It is the deed itself, and the working part of the choices that build experience.',
      read: [{ chapter: 4, starts: 'Intention' }],
    },
    {
      id: 'attention', label: 'Attention', pali: 'manasikāra', kind: 'happens',
      gloss: 'The mind’s turning towards an object, without which no consciousness arises even when eye and sight are there. How one attends shapes what follows.',
      read: [{ chapter: 4, starts: 'Attention' }, { chapter: 4, starts: 'Mixed, not separate' }],
    },
    {
      id: 'thinking', label: 'Thinking', pali: 'vitakka', kind: 'happens',
      gloss: 'What one perceives, one thinks about. In the sequence of MN 18 thinking is the step between labelling and the spread of proliferation.',
      read: [{ chapter: 5, starts: 'The sequence of MN 18' }],
    },
    {
      id: 'proliferation', label: 'Proliferation', pali: 'papañca', kind: 'happens',
      gloss: 'The mind’s spreading and elaborating, until the person is overrun by notions of past, present and future built on a single sight or sound. The grammar shifts here: the person stops acting and is acted upon.',
      read: [{ chapter: 5, starts: 'What proliferation is' }, { chapter: 5, starts: 'A change of grammar', aside: true }],
    },
    {
      id: 'namerupa', label: 'Name and form', pali: 'nāmarūpa', kind: 'happens',
      gloss: 'Name is feeling, perception, intention, contact and attention; form is the four elements and what is made of them. Together, the mental and physical sides of an experience.',
      read: [{ chapter: 4, starts: 'The group called' }, { chapter: 10, starts: 'DN 15: consciousness and name and form' }],
    },
    {
      id: 'form', label: 'Form', pali: 'rūpa', kind: 'happens',
      gloss: 'The first aggregate: the body and the physical world as experienced, made of the four elements.',
      read: [{ chapter: 7, starts: 'A different cut' }],
    },
    {
      id: 'choices', label: 'Choices', pali: 'saṅkhārā', kind: 'happens',
      gloss: 'Intentions and habits that make the other aggregates into what they are: experience is not simply given but built. In the chain, the second link.',
      read: [{ chapter: 7, starts: 'Choices make the rest' }, { chapter: 7, starts: 'Empty of core' }],
    },
    {
      id: 'bhava', label: 'Continued existence', pali: 'bhava', kind: 'happens',
      gloss: 'Becoming: going on into a further state of being, whether read as a new life or as the arising of a role or identity again and again.',
      read: [{ chapter: 9, starts: 'A chain of conditions' }, { chapter: 11, starts: 'What can be watched now', aside: true }],
    },
    {
      id: 'birth', label: 'Rebirth', pali: 'jāti', kind: 'happens',
      gloss: 'The birth of beings into their various realms, and with it everything a life brings.',
      read: [{ chapter: 9, starts: 'The ends of the chain' }],
    },
    {
      id: 'agedeath', label: 'Old age and death', pali: 'jarāmaraṇa', kind: 'happens',
      gloss: 'Where the chain ends, and where the Buddha’s own inquiry began: asking what old age and death depend on, he worked back link by link.',
      read: [{ chapter: 9, starts: 'The ends of the chain' }, { chapter: 10, starts: 'SN 12.65: the ancient city' }],
    },
    {
      id: 'fuels', label: 'The four fuels', pali: 'āhāra', kind: 'happens',
      gloss: 'Solid food, contact, mental intention and consciousness keep beings going, each with a grim simile. Where they are not relished, consciousness finds nowhere to land, like a sunbeam with no wall to fall on.',
      read: [{ chapter: 12, starts: 'Beings live on fuel' }, { chapter: 12, starts: 'Four grim similes' }, { chapter: 12, starts: 'Consciousness with nowhere to land' }],
    },
    {
      id: 'craving', label: 'Craving', pali: 'taṇhā', kind: 'self',
      gloss: 'Thirst: for sensual pleasure, for continued existence, for ending. The origin of suffering, and the link the whole chain turns on, where feeling becomes wanting.',
      read: [{ chapter: 13, starts: 'Craving' }, { chapter: 9, starts: 'The turn from feeling to craving' }, { chapter: 11, starts: 'As a habit loop', aside: true }],
    },
    {
      id: 'grasping', label: 'Grasping', pali: 'upādāna', kind: 'self',
      gloss: 'Taking hold, and fuel for the fire: the aggregates are called grasping aggregates when they are the object of clinging as mine, I, my self.',
      read: [{ chapter: 7, starts: 'Grasping aggregates' }],
    },
    {
      id: 'conceit', label: 'Conceit', pali: 'māna', kind: 'self',
      gloss: 'The sense “I am”, and the comparisons that grow from it. It lingers even in one who no longer holds a view of self, like the smell of soap in washed cloth.',
      read: [{ chapter: 13, starts: 'Conceit' }],
    },
    {
      id: 'views', label: 'Views of self', pali: 'diṭṭhi', kind: 'self',
      gloss: 'The intellectual form of grasping: theories of what the self is. With craving and conceit, one of three ways of owning experience.',
      read: [{ chapter: 13, starts: 'Views of self' }, { chapter: 13, starts: 'The three together' }],
    },
    {
      id: 'notself', label: 'Not-self', pali: 'anattā', kind: 'self',
      gloss: 'If form or any aggregate were self, it would not lead to affliction and could be ordered to be otherwise. What is impermanent and suffering is seen as not mine, not I, not my self.',
      read: [{ chapter: 8, starts: 'Control and affliction' }, { chapter: 8, starts: 'Three ways of owning' }, { chapter: 8, starts: 'The result' }],
    },
    {
      id: 'ignorance', label: 'Ignorance', pali: 'avijjā', kind: 'under',
      gloss: 'Not knowing suffering, its origin, its ending and the path. The head of the twelve links, and an underlying tendency that need not show itself.',
      read: [{ chapter: 9, starts: 'The ends of the chain' }],
    },
    {
      id: 'tendencies', label: 'Underlying tendencies', pali: 'anusaya', kind: 'under',
      gloss: 'Dispositions that lie beneath the surface even in an infant: to greed with pleasant feeling, to aversion with painful, to ignorance with neutral.',
      read: [{ chapter: 14, starts: 'The underlying tendencies' }, { chapter: 14, starts: 'The infant' }, { chapter: 14, starts: 'Feelings and their tendencies' }],
    },
    {
      id: 'defilements', label: 'Defilements', pali: 'āsava', kind: 'under',
      gloss: 'What flows out of, or into, the untrained mind: sensual desire, desire to be reborn, and ignorance. Their ending is the mark of awakening.',
      read: [{ chapter: 14, starts: 'The defilements' }],
    },
    {
      id: 'radiant', label: 'A radiant mind?', pali: 'pabhassara citta', kind: 'under',
      gloss: 'Two short sayings call the mind radiant, defiled by visiting defilements. Some read an originally pure mind into them; others a mind that can be made bright by training.',
      read: [{ chapter: 14, starts: 'A radiant mind?' }, { chapter: 14, starts: 'Some read this as', aside: true }],
    },
    {
      id: 'restraint', label: 'Sense restraint', pali: 'indriyasaṃvara', kind: 'training',
      gloss: 'Training at the door of the senses: seeing without seizing on the features of what is seen. Like six animals tied to one post, the senses are held by mindfulness of the body.',
      read: [{ chapter: 15, starts: 'Restraint of the senses' }],
    },
    {
      id: 'mindfulness', label: 'Mindfulness', pali: 'sati', kind: 'training',
      gloss: 'It lets the process be seen while it happens, and knows the mind as it is: with greed or without, scattered or collected. Where feeling would become craving, it is the point of entry.',
      read: [{ chapter: 15, starts: 'Mindfulness' }, { chapter: 15, starts: 'Knowing the mind as it is' }],
    },
    {
      id: 'wiseattention', label: 'Wise attention', pali: 'yoniso manasikāra', kind: 'training',
      gloss: 'Since the way one attends shapes what follows, attending wisely (to suffering, its origin, its ending and the path) changes the whole process.',
      read: [{ chapter: 15, starts: 'Wise attention' }, { chapter: 6, starts: 'Using one state to leave another' }],
    },
    {
      id: 'thoughts', label: 'Working with thoughts', pali: 'vitakkasaṇṭhāna', kind: 'training',
      gloss: 'Replace an unskilful thought with a skilful one, see its danger, ignore it, still its cause, or press it down. Whatever one often thinks about, the mind inclines to.',
      read: [{ chapter: 15, starts: 'Working with thoughts' }, { chapter: 15, starts: 'Inclining the mind' }],
    },
  ],
  lenses: [
    {
      id: 'mind',
      label: 'The mind',
      hint: 'One experience, unfolding',
      about: 'One moment of seeing or hearing, as MN 18 tells it: sense and object, consciousness, contact, feeling, perception, thinking and proliferation. Below it, the turn from feeling to craving and the self it builds, what lies underneath, and the points where training acts.',
      places: [
        { id: 'citta', concept: 'citta', x: 300, y: 90 },
        { id: 'mano', concept: 'mano', x: 560, y: 90 },
        { id: 'sixsenses', concept: 'sixsenses', x: 130, y: 250 },
        { id: 'consciousness', concept: 'consciousness', x: 360, y: 250 },
        { id: 'contact', concept: 'contact', x: 590, y: 250 },
        { id: 'feeling', concept: 'feeling', x: 800, y: 250 },
        { id: 'perception', concept: 'perception', x: 1010, y: 250 },
        { id: 'thinking', concept: 'thinking', x: 1210, y: 250 },
        { id: 'proliferation', concept: 'proliferation', x: 1420, y: 250 },
        { id: 'restraint', concept: 'restraint', x: 150, y: 390 },
        { id: 'attention', concept: 'attention', x: 590, y: 390 },
        { id: 'mindfulness', concept: 'mindfulness', x: 1000, y: 390 },
        { id: 'intention', concept: 'intention', x: 1230, y: 390 },
        { id: 'thoughts', concept: 'thoughts', x: 1440, y: 390 },
        { id: 'wiseattention', concept: 'wiseattention', x: 590, y: 530 },
        { id: 'craving', concept: 'craving', x: 800, y: 530 },
        { id: 'conceit', concept: 'conceit', x: 1010, y: 530 },
        { id: 'views', concept: 'views', x: 1230, y: 530 },
        { id: 'radiant', concept: 'radiant', x: 320, y: 680 },
        { id: 'defilements', concept: 'defilements', x: 560, y: 680 },
        { id: 'tendencies', concept: 'tendencies', x: 800, y: 680 },
        { id: 'ignorance', concept: 'ignorance', x: 1040, y: 680 },
      ],
      ties: [
        { a: 'citta', b: 'consciousness', kind: 'same' },
        { a: 'mano', b: 'consciousness', kind: 'same' },
        { a: 'sixsenses', b: 'consciousness', kind: 'flow', note: 'eye and sights' },
        { a: 'consciousness', b: 'contact', kind: 'flow', note: 'the meeting of three' },
        { a: 'contact', b: 'feeling', kind: 'flow' },
        { a: 'feeling', b: 'perception', kind: 'flow', note: 'what one feels, one perceives' },
        { a: 'perception', b: 'thinking', kind: 'flow', note: 'what one perceives, one thinks about' },
        { a: 'thinking', b: 'proliferation', kind: 'flow', note: 'what one thinks about, one proliferates' },
        { a: 'attention', b: 'contact', kind: 'cond', note: 'the mind engaged' },
        { a: 'intention', b: 'perception', kind: 'same', note: 'the group called name' },
        { a: 'restraint', b: 'sixsenses', kind: 'cut', note: 'seeing without seizing' },
        { a: 'thoughts', b: 'thinking', kind: 'cut', note: 'replace, examine, ignore, still, suppress' },
        { a: 'wiseattention', b: 'attention', kind: 'same' },
        { a: 'feeling', b: 'craving', kind: 'drive', note: 'the turn, where suffering starts' },
        { a: 'mindfulness', b: 'feeling>craving', kind: 'cut', note: 'seen while it happens' },
        { a: 'craving', b: 'conceit', kind: 'same', note: 'this is mine — I am this' },
        { a: 'conceit', b: 'views', kind: 'same', note: 'I am this — this is my self' },
        { a: 'proliferation', b: 'views', kind: 'flow', note: 'notions that overrun the person' },
        { a: 'tendencies', b: 'craving', kind: 'drive', note: 'lying under pleasant feeling' },
        { a: 'defilements', b: 'tendencies', kind: 'same' },
        { a: 'ignorance', b: 'tendencies', kind: 'same' },
        { a: 'radiant', b: 'defilements', kind: 'cut', note: 'defiled by visitors' },
      ],
      regions: [
        { label: 'Three words for mind', members: ['citta', 'mano'], kind: 'words' },
        { label: 'One experience, unfolding (MN 18)', members: ['sixsenses', 'consciousness', 'contact', 'feeling', 'perception', 'thinking', 'proliferation'], kind: 'happens' },
        { label: 'Three ways of owning', members: ['craving', 'conceit', 'views'], kind: 'self' },
        { label: 'What lies underneath', members: ['radiant', 'defilements', 'tendencies', 'ignorance'], kind: 'under' },
      ],
    },
    {
      id: 'aggregates',
      label: 'Five aggregates',
      hint: 'Experience taken apart',
      about: 'The same experience cut another way: form, feeling, perception, choices and consciousness. Feeling, perception and consciousness are mixed, not separate. Clung to as “this is mine, I am this, this is my self”, they become the grasping aggregates; seen as not-self, they are let go.',
      places: [
        { id: 'form', concept: 'form', x: 380, y: 180 },
        { id: 'choices', concept: 'choices', x: 1020, y: 180 },
        { id: 'feeling', concept: 'feeling', x: 540, y: 400 },
        { id: 'perception', concept: 'perception', x: 860, y: 400 },
        { id: 'consciousness', concept: 'consciousness', x: 700, y: 580 },
        { id: 'notself', concept: 'notself', x: 1300, y: 170 },
        { id: 'grasping', concept: 'grasping', x: 1300, y: 320 },
        { id: 'craving', concept: 'craving', x: 1300, y: 460 },
        { id: 'conceit', concept: 'conceit', x: 1300, y: 580 },
        { id: 'views', concept: 'views', x: 1300, y: 700 },
        { id: 'contact', concept: 'contact', x: 160, y: 580 },
      ],
      ties: [
        { a: 'choices', b: 'form', kind: 'drive', note: 'choices make each aggregate what it is' },
        { a: 'contact', b: 'feeling', kind: 'cond', note: 'feeling, perception and choices arise from contact' },
        { a: 'feeling', b: 'perception', kind: 'same', note: 'what one feels, one perceives' },
        { a: 'perception', b: 'consciousness', kind: 'same', note: 'what one perceives, one cognises' },
        { a: 'consciousness', b: 'feeling', kind: 'same' },
        { a: 'grasping', b: 'choices', kind: 'drive', note: 'the five, clung to' },
        { a: 'grasping', b: 'craving', kind: 'same' },
        { a: 'craving', b: 'conceit', kind: 'same', note: 'this is mine — I am this' },
        { a: 'conceit', b: 'views', kind: 'same', note: 'I am this — this is my self' },
        { a: 'notself', b: 'grasping', kind: 'cut', note: 'not mine, not I, not my self' },
      ],
      regions: [
        { label: '“This is mine, I am this, this is my self”', members: ['craving', 'conceit', 'views'], kind: 'self' },
      ],
      hulls: [
        { label: 'The five aggregates', members: ['form', 'choices', 'perception', 'consciousness', 'feeling'], kind: 'happens' },
        { label: 'Mixed, not separate', members: ['feeling', 'perception', 'consciousness'], kind: 'words' },
      ],
    },
    {
      id: 'origination',
      label: 'Dependent origination',
      hint: 'A psychology of craving',
      about: 'The twelve links on a circle, from ignorance to old age and death. The shorter versions leave out the head of the chain and let consciousness and name and form lean on each other. Whatever the reading, the chain is broken where feeling becomes craving, and it is broken by knowing.',
      places: [
        ...linkPlaces,
        { id: 'fuels', concept: 'fuels', x: 650, y: 420 },
        { id: 'mindfulness', concept: 'mindfulness', x: 650, y: 590 },
      ],
      ring,
      ties: [
        { a: 'ignorance', b: 'choices', kind: 'flow', not: ['ten', 'nine'] },
        { a: 'choices', b: 'consciousness', kind: 'flow', not: ['ten', 'nine'] },
        { a: 'consciousness', b: 'namerupa', kind: 'flow', only: ['twelve'] },
        { a: 'consciousness', b: 'namerupa', kind: 'both', only: ['ten', 'nine'], note: 'leaning on each other like two sheaves of reeds' },
        { a: 'namerupa', b: 'sixsenses', kind: 'flow', not: ['nine'] },
        { a: 'sixsenses', b: 'contact', kind: 'flow', not: ['nine'] },
        { a: 'namerupa', b: 'contact', kind: 'flow', only: ['nine'], note: 'DN 15 goes straight to contact' },
        { a: 'contact', b: 'feeling', kind: 'flow' },
        { a: 'feeling', b: 'craving', kind: 'flow', note: 'the turn' },
        { a: 'craving', b: 'grasping', kind: 'flow' },
        { a: 'grasping', b: 'bhava', kind: 'flow' },
        { a: 'bhava', b: 'birth', kind: 'flow' },
        { a: 'birth', b: 'agedeath', kind: 'flow' },
        { a: 'mindfulness', b: 'feeling>craving', kind: 'cut', note: 'broken where feeling becomes craving' },
      ],
      regions: [],
      versions: [
        {
          id: 'twelve', label: 'Twelve links', hint: 'Ignorance to old age and death',
          note: 'The familiar chain: ignorance and choices at its head, then consciousness, name and form, the six sense fields, contact, feeling, craving, grasping, continued existence, rebirth, and old age and death.',
          read: { chapter: 9, starts: 'A chain of conditions' },
        },
        {
          id: 'ten', label: 'Ten', hint: 'The ancient city, SN 12.65',
          note: 'Working back from old age and death, the search stops at consciousness, which leans on name and form as name and form leans on it. Ignorance does not appear, and choices are not in the chain.',
          read: { chapter: 10, starts: 'SN 12.65: the ancient city' },
        },
        {
          id: 'nine', label: 'Nine', hint: 'The Great Discourse on Causation, DN 15',
          note: 'No ignorance or choices, and no six sense fields: name and form lead straight to contact, and at the root consciousness and name and form condition each other.',
          read: { chapter: 10, starts: 'DN 15: consciousness and name and form' },
        },
      ],
      overlays: [
        {
          id: 'now', label: 'What can be watched now',
          about: 'The links as processes within present experience: contact, feeling, craving and grasping arise in a moment of seeing or hearing, and “becoming” and “birth” are a self taking shape again and again.',
          stretches: [
            { from: 'contact', to: 'grasping', label: 'in one moment of seeing or hearing', colour: '#2b6cb0' },
            { from: 'bhava', to: 'birth', label: 'a self becomes, again and again', colour: '#c05621' },
          ],
          read: { chapter: 11, starts: 'What can be watched now' },
        },
        {
          id: 'lives', label: 'Over three lifetimes',
          about: 'The commentaries’ reading: ignorance and choices in the past life cause this one; consciousness to feeling are its results; craving, grasping and continued existence are new causes; rebirth and old age and death are their future fruit.',
          stretches: [
            { from: 'ignorance', to: 'choices', label: 'past life: causes', colour: '#805ad5' },
            { from: 'consciousness', to: 'feeling', label: 'this life: results', colour: '#2f855a' },
            { from: 'craving', to: 'bhava', label: 'this life: new causes', colour: '#c05621' },
            { from: 'birth', to: 'agedeath', label: 'future life: results', colour: '#2b6cb0' },
          ],
          read: { chapter: 11, starts: 'Over three lifetimes' },
        },
        {
          id: 'joined', label: 'As two chains joined',
          about: 'In SN 12.23 the chain does not stop at suffering: suffering supports faith, and a second chain climbs through joy, rapture, tranquillity, bliss, immersion, knowing and seeing, disillusion and dispassion to freedom.',
          stretches: [
            { from: 'ignorance', to: 'birth', label: 'the arising of suffering', colour: '#718096' },
            { from: 'agedeath', to: 'agedeath', label: 'suffering → faith → joy … → freedom', colour: '#2f855a' },
          ],
          read: { chapter: 11, starts: 'As two chains joined' },
        },
        {
          id: 'veda', label: 'As an answer to the Veda',
          about: 'A scholarly argument: the chain answers the Vedic creation myths point by point. Ignorance takes the place of the creator’s first impulse, and what the Veda tells as the origin of the world becomes the origin of suffering.',
          stretches: [
            { from: 'ignorance', to: 'choices', label: 'in place of the creator’s impulse', colour: '#805ad5' },
            { from: 'namerupa', to: 'namerupa', label: 'a Vedic phrase for the world made', colour: '#b7791f' },
            { from: 'birth', to: 'agedeath', label: 'the origin of suffering, not of the world', colour: '#c53030' },
          ],
          read: { chapter: 11, starts: 'As an answer to the Veda' },
        },
        {
          id: 'habit', label: 'As a habit loop',
          about: 'A modern reading of the middle links: a trigger, a feeling tone, an urge, an act that seizes, and a self reinforced. Practice notices the loop at feeling and craving and does not feed it; in the discourses its stakes still include rebirth.',
          stretches: [
            { from: 'contact', to: 'contact', label: 'trigger', colour: '#2b6cb0' },
            { from: 'feeling', to: 'feeling', label: 'feeling tone', colour: '#2f855a' },
            { from: 'craving', to: 'craving', label: 'urge', colour: '#c05621' },
            { from: 'grasping', to: 'grasping', label: 'seizing', colour: '#c53030' },
            { from: 'bhava', to: 'bhava', label: 'the self reinforced', colour: '#805ad5' },
          ],
          read: { chapter: 11, starts: 'As a habit loop' },
        },
      ],
    },
  ],
  legend: { flow: 'leads to', cond: 'supports', cut: 'limits or answers', same: 'belongs with', drive: 'drives', both: 'each leans on the other' },
  aside: 'A modern angle',
};

export default map;
