// The model the user chose in the assistant's selector, kept under one local-storage key so
// that a reload asks the same model.

export const MODEL_CHOICE_KEY = 'zentrova-ai-model';
export const DEFAULT_MODEL = 'gemini-2.5-flash';

export function loadModelChoice(): string {
  try {
    const stored = localStorage.getItem(MODEL_CHOICE_KEY);
    return stored !== null && stored.trim() !== '' ? stored : DEFAULT_MODEL;
  } catch {
    return DEFAULT_MODEL;
  }
}

export function saveModelChoice(id: string): void {
  try {
    localStorage.setItem(MODEL_CHOICE_KEY, id);
  } catch {
    // A full or refused storage only costs the remembered choice.
  }
}
