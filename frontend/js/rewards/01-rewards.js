/* rewards: module 01. */
