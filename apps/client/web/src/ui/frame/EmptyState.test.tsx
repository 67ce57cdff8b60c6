import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { NodeInfoView } from '../node/NodeInfoView';
import { EmptyState } from './EmptyState';

describe('EmptyState', () => {
  it.each([
    [1, true, '1 node', 'Select a peer or group to start chatting.'],
    [3, false, '3 nodes', 'Open the sidebar to select a peer or group.'],
  ])('with %i nodes and the sidebar open: %s', (nodeCount, sidebarOpen, count, line) => {
    render(
      <EmptyState
        appVersion="0.6.8"
        nodeCount={nodeCount}
        sidebarOpen={sidebarOpen}
        onOpenSidebar={vi.fn()}
      />,
    );
    expect(screen.getByText('kelvoran v0.6.8')).toBeTruthy();
    expect(screen.getByText(count)).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Open sidebar' }) !== null).toBe(!sidebarOpen);
  });

  it('shows no card before the network map is known', () => {
    render(<EmptyState appVersion="0.6.8" nodeCount={null} sidebarOpen onOpenSidebar={vi.fn()} />);
    expect(screen.queryByText('kelvoran v0.6.8')).toBeNull();
  });
});

describe('NodeInfoView', () => {
  const node = {
    url: 'ws://10.0.0.1:8787',
    version: '1.2',
    peerCount: 4,
    geo: { lat: 52.5201, lng: 13.4 },
  };

  it('describes the node and connects to it', async () => {
    const onConnect = vi.fn();
    render(<NodeInfoView node={node} connected={false} onConnect={onConnect} onClose={vi.fn()} />);
    for (const text of ['Node Info', 'ws://10.0.0.1:8787', 'v1.2', '4 peers', '52.52, 13.40']) {
      expect(screen.getByText(text)).toBeTruthy();
    }
    await userEvent.click(screen.getByRole('button', { name: 'Connect' }));
    expect(onConnect).toHaveBeenCalled();
  });

  it('says "Connected" for the current node and "Location unknown" without coordinates', () => {
    render(
      <NodeInfoView
        node={{ ...node, geo: null }}
        connected
        onConnect={vi.fn()}
        onClose={vi.fn()}
      />,
    );
    expect(screen.getByText('Connected')).toBeTruthy();
    expect(screen.getByText('Location unknown')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Connect' })).toBeNull();
  });
});
