// For buttons whose action re-orders or re-sorts their list at once (a delete, a star, a
// stopped instance going down): the later clicks of a double click would land on whichever
// entry has moved under the pointer, so only the first one acts. A click from the keyboard
// (detail 0) acts too.
export function firstClickOnly(action: () => void): (event: { detail: number }) => void {
  return (event) => {
    if (event.detail <= 1) action();
  };
}
