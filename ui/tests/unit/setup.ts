// Runs around every unit test: what the page leaves running past a test (a
// timer that still reaches for the window) is ended while the window exists.
import { afterEach } from 'vitest';
import { endDoubleClickTail } from '../../src/lib/modal-focus';

afterEach(() => {
  endDoubleClickTail();
});
