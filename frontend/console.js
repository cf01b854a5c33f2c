/* Console window script: the game output view. */
