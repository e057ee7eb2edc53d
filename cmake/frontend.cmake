# Placeholder until the page build is wired in: an empty asset table.
add_library(kavro_frontend_assets INTERFACE)
