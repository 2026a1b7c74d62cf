# Placeholder until the asset embedder lands: no generated table, so the server serves a
# built-in placeholder page.
set(ZENTROVA_ASSET_SOURCE "")
