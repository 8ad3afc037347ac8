"""Checked by mypy --strict (ctest python_aio_types), never run: client.aio
has the client's own signatures.  Each ignore below must be needed (strict
mode reports an unused one), so a call that mypy stopped refusing fails
the check."""

from __future__ import annotations

import vsan


async def typed(c: vsan.Client) -> None:
    vsan_id: int = await c.aio.id_of("fabric-east")
    state: vsan.VsanState = await c.aio.state(vsan_id)
    found: frozenset[int] = await c.aio.find(1, b"x")
    members: tuple[bytes, ...] = await c.aio.members(10, trunking=True)
    note: object = await c.aio.wait_for_notification("vsan_deleted", vsan=10)
    del state, found, members, note
    await c.aio.create("10", "x")  # type: ignore[arg-type]
    name: int = await c.aio.name_of(10)  # type: ignore[assignment]
    await c.aio.no_such_request()  # type: ignore[attr-defined]
    del name
