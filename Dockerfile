# The resource image: /opt/resource/{check,in,out} on Debian 12, and kestrel-audit on the PATH.
#
#   scripts/image [--platform linux/amd64,linux/arm64] [TAG]
#                             podman or docker, base images made here when none can be pulled
#
# or by hand:
#
#   podman build --network host --cap-add SYS_ADMIN,NET_ADMIN -t kestrel .
#   docker build -t kestrel .
#
# The build stage runs on the building machine's own architecture (BUILDPLATFORM); for
# another target (--platform linux/arm64 on amd64) it cross-compiles, runs the tests under
# qemu-user (binfmt_misc must be set up on the machine, as scripts/image does) and the final
# stage is the target's own base, RUNTIME_BASE (scripts/image names a local one where it
# made it). Debian 12's podman does not set BUILDPLATFORM: scripts/image gives it; by hand,
# without it, the build stage runs on the target's architecture, emulated.
# Build stage: the same install script, build and tests as a developer machine. The
# end-to-end tests need network and mount namespaces, which RUN has only when the build is
# given SYS_ADMIN and NET_ADMIN (podman's --cap-add); then they must pass. Without them (as
# under docker, whose RUN cannot have them) the build says plainly that they were not run.
# --build-arg KESTREL_REQUIRE_E2E=1 makes that a failure. --build-arg KESTREL_E2E_SKIP_SLOW=1
# passes over the end-to-end cases that only wait out libcurl's speed limit (CI runs them
# elsewhere).
ARG RUNTIME_BASE=debian:bookworm-slim
FROM --platform=$BUILDPLATFORM debian:bookworm AS build
ARG KESTREL_REQUIRE_E2E=
ARG KESTREL_E2E_SKIP_SLOW=
ARG TARGETARCH
WORKDIR /src
COPY . .
# scripts/test builds a cross build in build-ARCH.
RUN if unshare --net --mount true 2>/dev/null; then export KESTREL_REQUIRE_E2E=1; fi \
 && arch=${TARGETARCH:-$(dpkg --print-architecture)} \
 && scripts/test "$arch" \
 && if [ "${KESTREL_REQUIRE_E2E:-}" != 1 ]; then \
      echo "NOTE: the end-to-end tests were NOT run: RUN cannot make namespaces here" \
           "(build with podman build --cap-add SYS_ADMIN,NET_ADMIN to run them)"; \
    fi \
 && build=build && if [ "$arch" != "$(dpkg --print-architecture)" ]; then build=build-$arch; fi \
 && cmake --install "$build" --prefix /out

# Final stage: the binary, the libraries it links and the CA certificates, nothing else.
FROM --platform=$TARGETPLATFORM $RUNTIME_BASE
COPY scripts/runtime-packages /tmp/runtime-packages
RUN export DEBIAN_FRONTEND=noninteractive \
 && apt-get update -q \
 && sed 's/#.*//' /tmp/runtime-packages | xargs apt-get install -y -q --no-install-recommends \
 && apt-get clean \
 && rm -rf /var/lib/apt/lists/* /var/cache/apt/*.bin /tmp/runtime-packages
COPY --from=build /out/opt/resource /opt/resource
# For a task that audits a root file system (or the image it runs in) against the fixes.
COPY --from=build /out/bin/kestrel-audit /usr/local/bin/kestrel-audit
# Which build this is (the OCI labels: version, revision, source, created) is not said here:
# scripts/image gives each build its own with --label, which the engine applies to the final
# image every time. A LABEL made from build arguments would be served from podman's layer
# cache with an earlier build's values, the cache knowing the instruction by its text alone.
