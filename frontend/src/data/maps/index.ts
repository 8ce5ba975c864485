// Which guides can be shown as a map, the map button's title, and the data, loaded only
// when a map is first opened.
import type { MapModule } from '../../components/study/types';

export type MapView = 'generic' | 'mind' | 'ladders';

export interface MapEntry {
  view: MapView;
  title: string;
  load: () => Promise<MapModule>;
}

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
};

export function mapFor(docId: string): MapEntry | undefined {
  return guideMaps[docId];
}
