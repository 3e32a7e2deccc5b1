// "zeqctl passwd": sets the owner's password of the web page.
//
//   zeqctl passwd            read the new password (twice, without echo, on a
//                            terminal; else one line of standard input)
//   zeqctl passwd --random   make a random password, store it, print it
//   zeqctl passwd --clear    remove it: the page then refuses every login
#pragma once

// argv[0] is "passwd". Returns the exit status.
int zeqctl_passwd(int argc, char **argv);
