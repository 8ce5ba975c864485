// The program's operations and events, typed. Components call these functions instead of
// naming operations in strings: each takes the operation's arguments in the program's
// order and resolves to the record it answers with.
import { call, on as subscribe } from './bridge';
import type {
  Collection, CorpusInfo, Doc, DocMeta, Narration, NarrationInfo, NarrationProgress, Person, PersonView,
  SearchHit, Settings, SuttaMeta, SuttaView, TermMeta, TermView,
} from './types';

/** Every bound operation: its argument list and its result. */
export interface Operations {
  GetSettings: { args: []; result: Settings };
  SaveSettings: { args: [settings: Settings]; result: Settings };
  TakeRecoveryNotice: { args: []; result: string };
  GetCorpusInfo: { args: []; result: CorpusInfo };
  ListCollections: { args: []; result: Collection[] };
  ListSuttas: { args: [collection: string]; result: SuttaMeta[] };
  GetSutta: { args: [id: string]; result: SuttaView };
  ResolveCitations: { args: [refs: string[]]; result: Record<string, SuttaMeta> };
  ListDocuments: { args: []; result: DocMeta[] };
  GetDocument: { args: [id: string]; result: Doc };
  OpenOriginal: { args: [id: string]; result: null };
  ListPeople: { args: []; result: Person[] };
  GetPerson: { args: [id: string]; result: PersonView };
  ListTerms: { args: []; result: TermMeta[] };
  GetTerm: { args: [id: string]; result: TermView };
  SearchLibrary: { args: [query: string]; result: SearchHit[] };
  GetNarrationInfo: { args: []; result: NarrationInfo };
  Narrate: { args: [id: string, again: boolean]; result: Narration };
  StopNarration: { args: []; result: null };
  ListNarrations: { args: []; result: Narration[] };
  GetNarrationScript: { args: [id: string]; result: string[] };
  DeleteNarration: { args: [id: string]; result: null };
}

export type OperationName = keyof Operations;

function op<K extends OperationName>(name: K, ...args: Operations[K]['args']): Promise<Operations[K]['result']> {
  return call<Operations[K]['result']>(name, ...args);
}

/** The operations that answer with a list. */
type ListOperation = { [K in OperationName]: Operations[K]['result'] extends unknown[] ? K : never }[OperationName];

/** A list operation; a null list counts as empty. */
async function list<K extends ListOperation>(name: K, ...args: Operations[K]['args']) {
  return ((await op(name, ...args)) ?? []) as Operations[K]['result'];
}

export const GetSettings = () => op('GetSettings');
export const SaveSettings = (settings: Settings) => op('SaveSettings', settings);
export const TakeRecoveryNotice = () => op('TakeRecoveryNotice');
export const GetCorpusInfo = () => op('GetCorpusInfo');
export const ListCollections = () => list('ListCollections');
export const ListSuttas = (collection: string) => list('ListSuttas', collection);
export const GetSutta = (id: string) => op('GetSutta', id);
export const ResolveCitations = async (refs: string[]) => (await op('ResolveCitations', refs)) ?? {};
export const ListDocuments = () => list('ListDocuments');
export const GetDocument = (id: string) => op('GetDocument', id);
export const OpenOriginal = (id: string) => op('OpenOriginal', id);
export const ListPeople = () => list('ListPeople');
export const GetPerson = (id: string) => op('GetPerson', id);
export const ListTerms = () => list('ListTerms');
export const GetTerm = (id: string) => op('GetTerm', id);
export const SearchLibrary = (query: string) => list('SearchLibrary', query);
export const GetNarrationInfo = () => op('GetNarrationInfo');
export const Narrate = (id: string, again: boolean) => op('Narrate', id, again);
export const StopNarration = () => op('StopNarration');
export const ListNarrations = () => list('ListNarrations');
export const GetNarrationScript = (id: string) => list('GetNarrationScript', id);
export const DeleteNarration = (id: string) => op('DeleteNarration', id);

/**
 * The events the program pushes, by name, with their payloads. Each event it learns to
 * send gets its payload type here, and `on` accepts it.
 */
export interface Events {
  'narration:progress': NarrationProgress;
}

/** Subscribes to a pushed event; returns the function that ends the subscription. */
export function on<K extends keyof Events>(event: K, handler: (payload: Events[K]) => void): () => void {
  return subscribe(event, handler as (payload: unknown) => void);
}
