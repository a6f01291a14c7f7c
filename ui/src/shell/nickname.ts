// The public-nickname question.
//
// A new account has no public name, and friends, challenges and leaderboards
// need one. The dialog asks the friends service (through the `amici`
// pass-through command) whether a typed name is free while the user types:
// 350 ms after the last keystroke, one request per pause, nothing at all for
// a name that breaks the local rules. Every keystroke starts a new check
// number, so an answer that arrives after the user has typed on is dropped
// instead of overwriting what the field now says.

export type NickStatus = '' | 'invalid' | 'checking' | 'free' | 'taken' | 'reserved' | 'blocked' | 'error';

/** 3 to 24 characters, the first a letter or a digit. */
export const NICK_PATTERN = /^[A-Za-z0-9][A-Za-z0-9_.-]{2,23}$/;
export const NICK_MAX = 24;

/**
 * Whether a trimmed name keeps the local rules. The name travels in the
 * path of the check, and the native side refuses any path holding "..", so
 * a name with two dots in a row could never be checked: it reads as invalid
 * here, with its reason, instead of failing without a word.
 */
export function isNickname(name: string): boolean {
  return NICK_PATTERN.test(name) && !name.includes('..');
}
export const CHECK_DELAY_MS = 350;

/** A reply of the `amici` (friends) command. */
export interface AmiciReply {
  status: number;
  body: unknown;
}

/** The `amici` (friends) command: method, path and body of a friends-service call. */
export type Amici = (method: 'GET' | 'PUT', path: string, body: unknown) => Promise<AmiciReply>;

/** The statuses that mark the field as wrong. */
export const BAD_STATUSES: ReadonlySet<NickStatus> = new Set(['taken', 'invalid', 'reserved', 'blocked', 'error']);

function field(body: unknown, key: string): unknown {
  return body !== null && typeof body === 'object' ? (body as Record<string, unknown>)[key] : undefined;
}

export function reasonStatus(reason: unknown): NickStatus {
  return reason === 'taken' || reason === 'invalid' || reason === 'reserved' || reason === 'blocked' ? reason : 'error';
}

/** Whether the account still has to choose a name: only a clear "no name"
 * opens the dialog; any doubt keeps it closed. */
export async function needsNickname(amici: Amici): Promise<boolean> {
  try {
    const reply = await amici('GET', '/v1/me/nickname', null);
    return reply.status === 200 && reply.body != null && field(reply.body, 'name') === null;
  } catch {
    return false;
  }
}

export class NickForm {
  status: NickStatus = '';
  saving = false;
  private name = '';
  private seq = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly amici: Amici,
    private readonly changed: () => void = () => undefined,
  ) {}

  private set(status: NickStatus): void {
    this.status = status;
    this.changed();
  }

  /** Follows every change of the text field. */
  input(raw: string): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    const seq = ++this.seq;
    this.name = raw.trim();
    if (this.name === '') return this.set('');
    if (!isNickname(this.name)) return this.set('invalid');
    this.set('checking');
    const name = this.name;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.check(seq, name);
    }, CHECK_DELAY_MS);
  }

  private async check(seq: number, name: string): Promise<void> {
    let reply: AmiciReply;
    try {
      reply = await this.amici('GET', `/v1/me/nickname/check?name=${name}`, null);
    } catch {
      if (seq === this.seq) this.set('');
      return;
    }
    if (seq !== this.seq) return;
    if (reply.status !== 200) return this.set('');
    this.set(field(reply.body, 'ok') === true ? 'free' : reasonStatus(field(reply.body, 'reason')));
  }

  get canSave(): boolean {
    return this.status === 'free' && !this.saving;
  }

  /** Saves the name; true when the service took it. */
  async save(): Promise<boolean> {
    if (!this.canSave) return false;
    this.saving = true;
    this.changed();
    let reply: AmiciReply | null = null;
    try {
      reply = await this.amici('PUT', '/v1/me/nickname', { name: this.name });
    } catch {
      reply = null;
    }
    this.saving = false;
    if (reply?.status === 204) {
      this.changed();
      return true;
    }
    if (reply && (reply.status === 400 || reply.status === 409)) this.set(reasonStatus(field(reply.body, 'reason')));
    else this.set('error');
    return false;
  }

  dispose(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.seq++;
  }
}
