import { useRef, type MutableRefObject } from 'react';

/** A reference that always holds the value of the latest render. */
export function useLatest<T>(value: T): MutableRefObject<T> {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
