// gsmsim: the GSM modem simulator program.
int gsm_sim_main(int argc, char **argv);
int main(int argc, char **argv) { return gsm_sim_main(argc, argv); }
