# The resource image: /opt/resource/{check,in,out} on Debian 12.
#
#   docker build -t kestrel .
#
# Build stage: the same install script, build and tests as a developer machine.
FROM debian:bookworm AS build
WORKDIR /src
COPY . .
RUN scripts/test && cmake --install build --prefix /out

# Final stage: the binary, the libraries it links and the CA certificates, nothing else.
FROM debian:bookworm-slim
COPY scripts/runtime-packages /tmp/runtime-packages
RUN apt-get update \
 && xargs -a /tmp/runtime-packages apt-get install -y --no-install-recommends \
 && rm -rf /var/lib/apt/lists/* /tmp/runtime-packages
COPY --from=build /out/opt/resource /opt/resource
