/* Boot sequence; runs last. */
