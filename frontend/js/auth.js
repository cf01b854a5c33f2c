/* Sign-in. */
