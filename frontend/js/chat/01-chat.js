/* chat: module 01. */
