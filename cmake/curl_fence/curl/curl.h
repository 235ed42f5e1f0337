// Found before the system's libcurl by every library but the FTP library's:
// the rest of the program reaches the network through src/ftp only.
#error "libcurl belongs to the FTP library (src/ftp): use its verbs"
