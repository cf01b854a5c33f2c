/* cosmetics: module 01. */
