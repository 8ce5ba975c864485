// The program's operations and events, typed. Components call these functions instead of
// naming operations in strings: each takes the operation's arguments in the program's
// order and resolves to the record it answers with.
import { call, on as subscribe } from './bridge';
import type {
  Collection, CorpusInfo, Doc, DocMeta, Person, PersonView, SearchHit, Settings, SuttaMeta, SuttaView,
  TermMeta, TermView, UpdateStatus,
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
  GetUpdateStatus: { args: []; result: UpdateStatus };
  SkipUpdate: { args: []; result: UpdateStatus };
  DownloadUpdate: { args: []; result: null };
  InstallUpdate: { args: []; result: null };
  OpenReleasePage: { args: []; result: null };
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
export const GetUpdateStatus = () => op('GetUpdateStatus');
export const SkipUpdate = () => op('SkipUpdate');
export const DownloadUpdate = () => op('DownloadUpdate');
export const InstallUpdate = () => op('InstallUpdate');
export const OpenReleasePage = () => op('OpenReleasePage');

/**
 * The events the program pushes, by name, with their payloads; each event it learns to
 * send gets its payload type here, and `on` accepts it.
 */
export interface Events {
  'update:status': UpdateStatus;
}

/** Subscribes to a pushed event; returns the function that ends the subscription. */
export function on<K extends keyof Events>(event: K, handler: (payload: Events[K]) => void): () => void {
  return subscribe(event, handler as (payload: unknown) => void);
}
