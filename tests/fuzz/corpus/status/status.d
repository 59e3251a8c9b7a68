Package: libc6
Version: 2.36-9+deb12u7
Architecture: amd64
