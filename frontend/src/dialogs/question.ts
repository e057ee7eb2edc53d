// A yes-or-no question the page asks through one dialog mounted in the
// shell: the asker waits for the answer; with no dialog mounted to ask with,
// the answer is no.
import { useEffect, useState } from "react";

export interface Question<Q> {
  /** Resolves with the user's answer; false when no dialog is mounted. */
  ask(question: Q): Promise<boolean>;
  /** The dialog's side: the question on show (null when none) and the function that answers it. */
  useAsked(): [Q | null, (go: boolean) => void];
}

export function yesOrNo<Q>(): Question<Q> {
  let show: ((question: Q, resolve: (go: boolean) => void) => void) | null = null;
  return {
    ask(question) {
      const open = show;
      if (!open) return Promise.resolve(false);
      return new Promise((resolve) => open(question, resolve));
    },
    useAsked() {
      const [asked, setAsked] = useState<{ question: Q; resolve: (go: boolean) => void } | null>(null);
      useEffect(() => {
        show = (question, resolve) => setAsked({ question, resolve });
        return () => {
          show = null;
        };
      }, []);
      const answer = (go: boolean) => {
        asked?.resolve(go);
        setAsked(null);
      };
      return [asked ? asked.question : null, answer];
    },
  };
}
