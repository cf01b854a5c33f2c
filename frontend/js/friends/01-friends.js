/* friends: module 01. */
