/* store: module 01. */
