// The question asked before tabs with unsaved grid edits close (see stores/tabClosing).

import { ConfirmDialog } from '../ui/ConfirmDialog';
import { discardTitle, useDiscardQuestion } from '../../stores/tabClosing';

export function DiscardQuestionDialog() {
  const question = useDiscardQuestion((s) => s.question);
  const close = () => useDiscardQuestion.setState({ question: null });
  return (
    <ConfirmDialog
      isOpen={question !== null}
      title={question ? discardTitle(question.count) : ''}
      message={question ? `${question.action} loses the edits that are not saved.` : ''}
      confirmLabel={question?.confirmLabel ?? 'Discard'}
      cancelLabel="Keep Changes"
      variant="warning"
      onCancel={close}
      onConfirm={() => {
        const asked = question;
        close();
        asked?.proceed();
      }}
    />
  );
}
