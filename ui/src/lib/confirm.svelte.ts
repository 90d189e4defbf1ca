// An in-page question with two answers, asked of the user before something that cannot be undone.
// One question is shown at a time; the dialog that shows it is ConfirmDialog.

export interface ConfirmQuestion {
  /** The dialog's heading, which also names it. */
  title: string;
  message: string;
  /** The label of the button that goes ahead, e.g. "Delete". */
  confirmLabel: string;
  cancelLabel?: string;
  /** Marks going ahead as destructive. */
  danger?: boolean;
}

/** What the dialog's close says: only its confirm button closes it with this value. */
export const CONFIRM_VALUE = 'confirm';

/** Whether a dialog closed with `returnValue` was confirmed; Esc and every other close are a no. */
export const confirmedBy = (returnValue: string) => returnValue === CONFIRM_VALUE;

export class Confirmer {
  /** The question shown now, or none. */
  question = $state<ConfirmQuestion | null>(null);
  private settle: ((ok: boolean) => void) | null = null;

  /**
   * Shows `q` and settles with the user's answer. A question asked while another is shown takes
   * its place, and the earlier one settles as a no: nothing goes ahead without its own yes.
   */
  ask(q: ConfirmQuestion): Promise<boolean> {
    this.answer(false);
    return new Promise<boolean>((resolve) => {
      this.question = q;
      this.settle = resolve;
    });
  }

  /** The user's answer to the question shown; ignored when none is shown. */
  answer(ok: boolean): void {
    const settle = this.settle;
    this.settle = null;
    this.question = null;
    settle?.(ok);
  }
}
