// gsmctl: the command-line client of the GSM modem simulator.
int gsm_client_main(int argc, char **argv);
int main(int argc, char **argv) { return gsm_client_main(argc - 1, argv + 1); }
