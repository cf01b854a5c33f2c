/* gifts: module 01. */
