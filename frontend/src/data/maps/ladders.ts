// The ladders guide charted: its five traditions and seven architectures, and for each of
// its fifty-one programmes a short name, when it is first found, the view it serves and the
// periods over which it was practised (years; negative before the common era). Names, bodies
// and entries are read from the guide itself.
import type { LaddersModule, Period } from '../../components/study/ladders';

const now = 2025;
const always = (from: number): Period[] => [{ from, to: now, continuous: true }];
const p = (short: string, first: string, view: string, periods: Period[]) => ({ short, first, view, periods });

const chart: LaddersModule = {
  doc: 'ladders',
  traditions: [
    { id: 'B', name: 'Early Buddhist and Theravāda', colour: '#2f855a' },
    { id: 'M', name: 'Northern Buddhist and Mahāyāna', colour: '#3f7cac' },
    { id: 'T', name: 'Tantric Buddhist', colour: '#805ad5' },
    { id: 'J', name: 'Jain', colour: '#b7791f' },
    { id: 'H', name: 'Brahmanical and Hindu', colour: '#c53030' },
  ],
  architectures: [
    { id: 'T', name: 'Training sequence' },
    { id: 'L', name: 'State ladder' },
    { id: 'A', name: 'Limb-list' },
    { id: 'M', name: 'Stage map' },
    { id: 'I', name: 'Object inventory' },
    { id: 'C', name: 'Cycle or liturgy' },
    { id: 'S', name: 'Step sequence' },
  ],
  familyColours: ['#2b6cb0', '#2f855a', '#c05621', '#805ad5', '#b7791f', '#c53030', '#319795', '#d53f8c', '#4a5568'],
  programmes: {
    B1: p('Gradual training', '5th c. BCE', 'no self; craving and rebirth end', always(-450)),
    B2: p('Seven purifications', 'MN 24; as a map, 5th c. CE', 'stages as means only', [{ from: -450, to: 430, continuous: false }, { from: 430, to: now, continuous: true }]),
    B3: p('Four absorptions', '5th c. BCE', 'stillness in the service of insight', always(-450)),
    B4: p('Formless attainments', '5th c. BCE', 'a ladder of states and of worlds', always(-450)),
    B5: p('Sixteen breathing steps', '5th c. BCE', 'the breath as a passing body process', always(-450)),
    B6: p('Awakening factors', '5th c. BCE', 'qualities inclining to release', always(-450)),
    B7: p('Four kinds of mindfulness', '5th c. BCE', 'arising and passing, not self', always(-450)),
    B8: p('Eightfold path', '5th c. BCE', 'a middle way to the end of suffering', always(-450)),
    B9: p('Insight knowledges', 'last centuries BCE', 'ever finer insight, ending in the path', [{ from: -100, to: 1950, continuous: false }, { from: 1950, to: now, continuous: true }]),
    B10: p('Four stages of awakening', '5th c. BCE', 'defined by what is given up', always(-450)),
    B11: p('Forty subjects', '5th c. CE', 'immersion as a tool against defilements', [{ from: 430, to: 1900, continuous: false }, { from: 1900, to: now, continuous: true }]),
    B12: p('Supporting conditions', '5th c. BCE', 'a path that unfolds by itself', [{ from: -450, to: 1950, continuous: false }, { from: 1950, to: now, continuous: true }]),
    B13: p('Four immeasurables', '5th c. BCE', 'boundless goodwill as release', always(-450)),
    M1: p('Path of the Kośa', '4th–5th c. CE', 'real, momentary factors', always(150)),
    M2: p('Five paths', '4th–5th c. CE', 'removing the obscurations', always(350)),
    M3: p('Ten grounds', '1st–3rd c. CE', 'the bodhisattva’s career', always(150)),
    M4: p('Six perfections', 'c. 1st c. BCE–1st c. CE', 'no giver, gift or receiver', always(0)),
    M5: p('Nine stages of stilling', '4th c. CE', 'calm as the ground of insight', [{ from: 350, to: 1050, continuous: false }, { from: 1050, to: now, continuous: true }]),
    M6: p('Stages of meditation', 'late 8th c.', 'emptiness by calm and insight', [{ from: 790, to: 1050, continuous: false }, { from: 1050, to: now, continuous: true }]),
    M7: p('Calming and contemplation', '594', 'the threefold truth', [{ from: 594, to: now, continuous: false }]),
    M8: p('Oxherding pictures', '12th c.', 'the true mind, never lost', always(1150)),
    T1: p('Generation stage', 'c. 8th c.', 'appearances trained as a Buddha’s', always(750)),
    T2: p('Completion stage', 'c. 9th–10th c.', 'the clear light', always(900)),
    T3: p('Kālacakra’s six limbs', 'early 11th c.', 'a body of empty form', [{ from: 1027, to: now, continuous: false }]),
    T4: p('Six doctrines of Nāropa', '12th c.', 'sleep, dream and death as openings', always(1100)),
    T5: p('Four yogas of Mahāmudrā', '12th c.', 'recognising the mind’s nature', always(1150)),
    T6: p('Four visions', '11th–12th c.', 'the natural display of awareness', always(1100)),
    J1: p('Three jewels', 'Tattvārthasūtra, 2nd–5th c. CE', 'an omniscient soul uncovered', always(-300)),
    J2: p('Great and lay vows', '5th c. BCE', 'non-violence first', always(-450)),
    J3: p('Eleven lay stages', 'canonical period', 'less activity, less inflow', always(-300)),
    J4: p('Eight mothers', 'canonical period', 'stopping the inflow of karma', always(-300)),
    J5: p('Fourteen stages of quality', 'c. 5th–6th c. CE', 'an eternal soul purified', always(450)),
    J6: p('Twelve reflections', '2nd–5th c. CE', 'detachment by reflection', always(200)),
    J7: p('Six obligatory duties', 'canonical period', 'equanimity and confession', always(-300)),
    J8: p('Jain meditation', 'canonical period', 'the soul rises free of karma', [{ from: -300, to: now, continuous: false }]),
    J9: p('Haribhadra’s eight views', 'c. 8th c.', 'yoga as what joins to liberation', [{ from: 750, to: now, continuous: false }]),
    J10: p('Preksha meditation', '1970s', 'the self as perceiver', always(1975)),
    H1: p('Five sheaths', 'mid-1st millennium BCE', 'the self is bliss and brahman', always(-500)),
    H2: p('Four states of the self', 'c. turn of the era', 'the fourth, present throughout', always(0)),
    H3: p('Maitrī’s six limbs', 'last centuries BCE (disputed)', 'union with brahman', [{ from: 200, to: 600, continuous: false }]),
    H4: p('Kaṭha’s ladder', 'last centuries BCE', 'the person beyond the unmanifest', always(-200)),
    H5: p('Sāṃkhya’s principles', 'c. 4th–5th c. CE', 'consciousness set apart from matter', [{ from: 100, to: 1200, continuous: true }, { from: 1200, to: now, continuous: false }]),
    H6: p('Eight limbs', 'c. 4th c. CE (disputed)', 'the seer in isolation', [{ from: 350, to: 1900, continuous: false }, { from: 1900, to: now, continuous: true }]),
    H7: p('Ladder of absorption', 'c. 4th c. CE', 'the seer told from the seen', always(350)),
    H8: p('Meditation in the Gītā', 'c. 2nd c. BCE–2nd c. CE', 'devotion with knowledge of the self', always(0)),
    H9: p('Fourfold means', 'Upaniṣads; Śaṅkara, c. 8th c.', 'liberation is knowledge', always(750)),
    H10: p('Haṭha limbs', 'c. 11th c.', 'the body as instrument', always(1050)),
    H11: p('Six centres', '1577', 'Śakti joined with Śiva', [{ from: 750, to: 1577, continuous: false }, { from: 1577, to: now, continuous: true }]),
    H12: p('Vijñānabhairava', 'later 1st millennium CE', 'one consciousness at play', [{ from: 800, to: now, continuous: false }]),
    H13: p('Twilight worship', 'mid-1st millennium BCE', 'the sun asked to inspire thought', always(-500)),
    H14: p('Ninefold devotion', 'c. 9th–10th c.', 'love above liberation', always(900)),
  },
};

export default chart;
