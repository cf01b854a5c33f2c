/* skins: module 01. */
