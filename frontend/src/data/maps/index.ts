// Which guides can be shown as a map, the map button's title, and the data, loaded only
// when a map is first opened.
import type { LaddersModule } from '../../components/study/ladders';
import type { MapModule } from '../../components/study/types';

export type MapView = 'generic' | 'mind' | 'ladders';

export type MapEntry =
  | { view: 'generic' | 'mind'; title: string; load: () => Promise<MapModule> }
  | { view: 'ladders'; title: string; load: () => Promise<LaddersModule> };

const generic = (title: string, load: () => Promise<{ default: MapModule }>): MapEntry => ({
  view: 'generic',
  title,
  load: () => load().then((m) => m.default),
});

export const guideMaps: Record<string, MapEntry> = {
  sources: generic(
    'The handbook drawn: the witnesses and their descent, the chain of inference, and telling older from younger',
    () => import('./sources'),
  ),
  awakening: generic(
    'The handbook drawn: the accounts of what was realised, the four truths and their tasks, and the first sermon',
    () => import('./awakening'),
  ),
  'oldest-poems': generic(
    'The handbook drawn: the evidence for the poems’ age, what they say, and the debate over what that means',
    () => import('./oldest-poems'),
  ),
  nibbana: generic(
    'The handbook drawn: the fire gone out, the undeclared questions, and the passages that seem to say more',
    () => import('./nibbana'),
  ),
  setting: generic(
    'The handbook drawn: the rival teachers and the reply aimed at each, what was shared and what was new, and the net of views',
    () => import('./setting'),
  ),
  knowing: generic(
    'The handbook drawn: what not to go by, the steps from faith to knowledge, and whether it is empiricism',
    () => import('./knowing'),
  ),
  action: generic(
    'The handbook drawn: what action is and is not, the tests of the skilful, and the gradual training step by step',
    () => import('./action'),
  ),
  // The mind map uses the drawing view with its ring, versions of the chain and readings.
  mind: {
    view: 'mind',
    title: 'The essay drawn: one experience unfolding, the five aggregates, and dependent origination',
    load: () => import('./mind').then((m) => m.default),
  },
  ladders: {
    view: 'ladders',
    title: 'Every programme in this guide, charted: their kin, their dates and their lineages',
    load: () => import('./ladders').then((m) => m.default),
  },
};

export function mapFor(docId: string): MapEntry | undefined {
  return guideMaps[docId];
}
