// The program's operations and events, typed. Components call these functions instead of
// naming operations in strings: each takes the operation's arguments in the program's
// order and resolves to the record it answers with.
import { call, on as subscribe } from './bridge';
import type {
  AnswerCheck, AskRequest, AskResult, Collection, Conversation, ConversationMeta, CorpusInfo, Doc, DocMeta,
  JournalEntry, Narration, NarrationInfo, NarrationProgress, Person, PersonView, Progress, SearchHit, Settings,
  SetupInfo, SuttaMeta, SuttaView, TermMeta, TermView, TurnMode, UpdateStatus, VoiceInfo,
} from './types';
import type { ExplainRequest, Note, NoteInput, Sit, SitInput } from './types';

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
  SaveOriginal: { args: [id: string]; result: string };
  DownloadOriginal: { args: [id: string]; result: { fileName: string; type: string; data: string } };
  ListPeople: { args: []; result: Person[] };
  GetPerson: { args: [id: string]; result: PersonView };
  ListTerms: { args: []; result: TermMeta[] };
  GetTerm: { args: [id: string]; result: TermView };
  SearchLibrary: { args: [query: string]; result: SearchHit[] };
  GetSetupInfo: { args: []; result: SetupInfo };
  RunSetup: { args: []; result: null };
  WarmModel: { args: []; result: null };
  ListSits: { args: []; result: Sit[] };
  SaveSit: { args: [sit: SitInput]; result: Sit };
  DeleteSit: { args: [id: string]; result: null };
  ListNotes: { args: []; result: Note[] };
  SaveNote: { args: [note: NoteInput]; result: Note };
  DeleteNote: { args: [id: string]; result: null };
  Explain: { args: [req: ExplainRequest]; result: string };
  // The companion: asking, conversations, the journal.
  Ask: { args: [req: AskRequest]; result: AskResult };
  StopGeneration: { args: [streamId: string]; result: null };
  ListConversations: { args: []; result: ConversationMeta[] };
  GetConversation: { args: [id: string]; result: Conversation };
  RenameConversation: { args: [id: string, title: string]; result: ConversationMeta };
  DeleteConversation: { args: [id: string]; result: null };
  DeleteTurn: { args: [conversationId: string, turnId: string]; result: null };
  SetTurnMode: { args: [conversationId: string, turnId: string, mode: TurnMode]; result: ConversationMeta };
  ListJournal: { args: []; result: JournalEntry[] };
  ExportJournal: { args: []; result: string };
  DownloadJournal: { args: []; result: { fileName: string; text: string } };
  CheckAnswer: { args: [answer: string]; result: AnswerCheck };
  GetNarrationInfo: { args: []; result: NarrationInfo };
  Narrate: { args: [id: string, again: boolean]; result: Narration };
  StopNarration: { args: []; result: null };
  ListNarrations: { args: []; result: Narration[] };
  GetNarrationScript: { args: [id: string]; result: string[] };
  DeleteNarration: { args: [id: string]; result: null };
  GetUpdateStatus: { args: []; result: UpdateStatus };
  SkipUpdate: { args: []; result: UpdateStatus };
  DownloadUpdate: { args: []; result: null };
  InstallUpdate: { args: []; result: null };
  OpenReleasePage: { args: []; result: null };
  // Voice input.
  GetVoiceInfo: { args: []; result: VoiceInfo };
  SetupVoice: { args: []; result: null };
  Transcribe: { args: [req: { wav: string }]; result: string };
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
export const SaveOriginal = (id: string) => op('SaveOriginal', id);
export const DownloadOriginal = (id: string) => op('DownloadOriginal', id);
export const ListPeople = () => list('ListPeople');
export const GetPerson = (id: string) => op('GetPerson', id);
export const ListTerms = () => list('ListTerms');
export const GetTerm = (id: string) => op('GetTerm', id);
export const SearchLibrary = (query: string) => list('SearchLibrary', query);
export const GetSetupInfo = () => op('GetSetupInfo');
export const RunSetup = () => op('RunSetup');
export const WarmModel = () => op('WarmModel');
export const ListSits = () => list('ListSits');
export const SaveSit = (sit: SitInput) => op('SaveSit', sit);
export const DeleteSit = (id: string) => op('DeleteSit', id);
export const ListNotes = () => list('ListNotes');
export const SaveNote = (note: NoteInput) => op('SaveNote', note);
export const DeleteNote = (id: string) => op('DeleteNote', id);
export const Explain = (req: ExplainRequest) => op('Explain', req);

export const Ask = async (req: AskRequest) => {
  const r = await op('Ask', req);
  r.turn.sources ??= [];
  return r;
};
export const StopGeneration = (streamId: string) => op('StopGeneration', streamId);
export const ListConversations = () => list('ListConversations');
export const GetConversation = async (id: string) => {
  const c = await op('GetConversation', id);
  c.turns ??= [];
  for (const t of c.turns) t.sources ??= [];
  return c;
};
export const RenameConversation = (id: string, title: string) => op('RenameConversation', id, title);
export const DeleteConversation = (id: string) => op('DeleteConversation', id);
export const DeleteTurn = (conversationId: string, turnId: string) => op('DeleteTurn', conversationId, turnId);
export const SetTurnMode = (conversationId: string, turnId: string, mode: TurnMode) =>
  op('SetTurnMode', conversationId, turnId, mode);
export const ListJournal = async () => {
  const entries = await list('ListJournal');
  for (const e of entries) e.sources ??= [];
  return entries;
};
export const ExportJournal = () => op('ExportJournal');
export const DownloadJournal = () => op('DownloadJournal');
export const GetVoiceInfo = () => op('GetVoiceInfo');
export const SetupVoice = () => op('SetupVoice');
/** The text of a WAV clip given in Base64 (empty when nothing was heard). */
export const Transcribe = async (wav: string) => (await op('Transcribe', { wav })) ?? '';
export const CheckAnswer = async (answer: string): Promise<AnswerCheck> => {
  const r = await op('CheckAnswer', answer);
  return { quotes: r?.quotes ?? [], refs: r?.refs ?? [], guides: r?.guides ?? [] };
};

export const GetNarrationInfo = () => op('GetNarrationInfo');
export const Narrate = (id: string, again: boolean) => op('Narrate', id, again);
export const StopNarration = () => op('StopNarration');
export const ListNarrations = () => list('ListNarrations');
export const GetNarrationScript = (id: string) => list('GetNarrationScript', id);
export const DeleteNarration = (id: string) => op('DeleteNarration', id);

export const GetUpdateStatus = () => op('GetUpdateStatus');
export const SkipUpdate = () => op('SkipUpdate');
export const DownloadUpdate = () => op('DownloadUpdate');
export const InstallUpdate = () => op('InstallUpdate');
export const OpenReleasePage = () => op('OpenReleasePage');

/** The events the program pushes, by name, with their payloads; `on` accepts these. */
export interface Events {
  'setup:progress': Progress;
  'engine:status': null;
  'ai:token': { id: string; token: string };
  'ai:done': { id: string; error: string };
  'chat:mode': { id: string; mode: TurnMode };
  'sits:logged': { turnId: string; sits: Sit[] };
  'narration:progress': NarrationProgress;
  'update:status': UpdateStatus;
  'voice:progress': Progress;
}

/** Subscribes to a pushed event; returns the function that ends the subscription. */
export function on<K extends keyof Events>(event: K, handler: (payload: Events[K]) => void): () => void {
  return subscribe(event, handler as (payload: unknown) => void);
}
