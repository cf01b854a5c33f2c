/* Shared state, dialogs, toasts and the real-time channel. */
