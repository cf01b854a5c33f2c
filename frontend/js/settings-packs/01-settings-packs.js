/* settings-packs: module 01. */
