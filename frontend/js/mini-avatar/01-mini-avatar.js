/* mini-avatar: module 01. */
